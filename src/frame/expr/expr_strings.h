// Expressions that transform texts row by row: case, whitespace, padding,
// regular-expression replacement and joining two columns of texts.
#pragma once

#include <cstdint>
#include <string>

#include "frame/expr/expr.h"

namespace brumo::frame {

inline constexpr const char* kStrToUppercase = "str.to_uppercase";
inline constexpr const char* kStrToLowercase = "str.to_lowercase";
inline constexpr const char* kStrStripChars = "str.strip_chars";
inline constexpr const char* kStrStripCharsStart = "str.strip_chars_start";
inline constexpr const char* kStrStripCharsEnd = "str.strip_chars_end";
inline constexpr const char* kStrPadStart = "str.pad_start";
inline constexpr const char* kStrPadEnd = "str.pad_end";
inline constexpr const char* kStrReplace = "str.replace";
inline constexpr const char* kStrConcat = "str.concat";
inline constexpr const char* kListJoin = "list_join";
inline constexpr const char* kStrSplit = "str.split";

Expr str_to_uppercase(Expr texts);
Expr str_to_lowercase(Expr texts);

// Strips the characters of `chars` (a text) from the chosen end(s); a null
// `chars` strips whitespace, the empty text strips nothing.
Expr str_strip_chars(Expr texts, Expr chars);
Expr str_strip_chars_start(Expr texts, Expr chars);
Expr str_strip_chars_end(Expr texts, Expr chars);

// Spaces put in front of (pad_start) or after (pad_end) each text up to
// `width` characters; `width` is a one-row integer.
Expr str_pad_start(Expr texts, Expr width);
Expr str_pad_end(Expr texts, Expr width);

// The first `n` matches of a pattern (every match when n is -1) replaced,
// as regex_replace.h describes; pattern and replacement are one-row texts.
Expr str_replace(Expr texts, Expr pattern, Expr replacement, int64_t n);

// Per row, left + separator + right; a null on either side gives null.
Expr str_concat(Expr left, Expr right, std::string separator);

// Per row, the non-null items of a list of texts joined with the separator
// (one row for all or one per row); a null list gives null.
Expr list_join(Expr lists, Expr separator);

// Per row, the pieces of the text between the occurrences of the separator
// (frame/text/split.h), as a list of texts; a null gives null.
Expr str_split(Expr texts, Expr separator);

}  // namespace brumo::frame
