// Rendering of lexer and grammar errors into the texts the engine reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/span.h"
#include "syntax/syntax_error.h"

namespace brumo {

// One report: the message (reason and contexts) on its first line, a red label
// over the error with the reason, a yellow "while parsing this <label>" per
// context.
std::string render_syntax_error(const SyntaxError& error, std::string_view source_name, std::string_view source);

inline constexpr std::size_t kReportsShown = 10;

// The first kReportsShown errors rendered, in order, joined by single line
// feeds; then a line that counts the others.
// `not_kept` counts errors found but not kept by the caller.
std::string collect_syntax_errors(const std::vector<SyntaxError>& errors, std::string_view source_name,
                                  std::string_view source, std::size_t not_kept = 0);

// Replaces the first "expected" that has at least one more character on its
// line, up to the end of that line, with "syntax error".
std::string rewrite_first_expected(std::string text);

// A report with a message and a location but no labels, for errors found in a
// tree the grammar accepted (a literal that does not read, ...).
std::string render_located_report(std::string_view message, Span span, std::string_view source_name,
                                  std::string_view source);

}  // namespace brumo
