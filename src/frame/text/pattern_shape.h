// What a search pattern asks of a text, read from the pattern itself: a
// plain text to find (anywhere, at the start, at the end, or as the whole
// text), or else the literal pieces that every match must hold, in order,
// so that texts lacking one are ruled out by a byte search before the
// regular-expression engine sees them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brumo::frame {

struct PatternShape {
  enum class Kind { Contains, Prefix, Suffix, Equal, Regex };
  Kind kind = Kind::Regex;
  std::string text;                   // the plain kinds: the text sought
  std::vector<std::string> required;  // Regex: pieces every match holds, left to right
};

// `literal`: the pattern is plain text, whatever its characters. The
// pattern is assumed to compile; anything the reading does not follow
// (flags, repetition counts, \Q...\E, alternatives at the top level)
// leaves `required` empty.
PatternShape pattern_shape(std::string_view pattern, bool literal);

// Whether the pieces are found in `text` one after another, none
// overlapping the one before.
bool holds_in_order(std::string_view text, const std::vector<std::string>& pieces);

}  // namespace brumo::frame
