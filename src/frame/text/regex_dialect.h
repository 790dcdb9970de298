// The pattern dialect of the language's regular expressions over Arrow's
// engine: the Perl classes \d, \s and \w (and their negations) stand for
// their Unicode sets, where the engine alone would read them as ASCII.
#pragma once

#include <string>
#include <string_view>

namespace brumo::frame {

// The pattern with every Perl class outside \Q...\E spelled as its Unicode
// set. \W, \S and \D inside a bracketed class have no such spelling and
// stay ASCII; the word boundary \b stays ASCII too.
std::string with_unicode_classes(std::string_view pattern);

}  // namespace brumo::frame
