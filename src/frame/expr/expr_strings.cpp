/*
 * Builds function nodes for text operations without computing anything: each builder moves its
 * operands into a node under a name from the header. Operand order and option keys are all that
 * tells an evaluator their roles, so changing either here means changing its reader too.
 */
#include "frame/expr/expr_strings.h"

namespace brumo::frame {

Expr str_to_uppercase(Expr texts) { return function(kStrToUppercase, {std::move(texts)}); }
Expr str_to_lowercase(Expr texts) { return function(kStrToLowercase, {std::move(texts)}); }

Expr str_strip_chars(Expr texts, Expr chars) { return function(kStrStripChars, {std::move(texts), std::move(chars)}); }
Expr str_strip_chars_start(Expr texts, Expr chars) {
  return function(kStrStripCharsStart, {std::move(texts), std::move(chars)});
}
Expr str_strip_chars_end(Expr texts, Expr chars) {
  return function(kStrStripCharsEnd, {std::move(texts), std::move(chars)});
}

Expr str_pad_start(Expr texts, Expr width) { return function(kStrPadStart, {std::move(texts), std::move(width)}); }
Expr str_pad_end(Expr texts, Expr width) { return function(kStrPadEnd, {std::move(texts), std::move(width)}); }

Expr str_replace(Expr texts, Expr pattern, Expr replacement, int64_t n) {
  // The limit n is an option, fixed for the whole node, while pattern and replacement are operands
  // and thus expressions.
  return function(kStrReplace, {std::move(texts), std::move(pattern), std::move(replacement)}, {{"n", n}});
}

Expr str_concat(Expr left, Expr right, std::string separator) {
  return function(kStrConcat, {std::move(left), std::move(right)},
                  {{"separator", std::move(separator)}, {"ignore_nulls", false}});
}

Expr list_join(Expr lists, Expr separator) {
  // Unlike in str_concat, the separator is an operand, which lets it differ by row.
  return function(kListJoin, {std::move(lists), std::move(separator)}, {{"ignore_nulls", true}});
}

Expr str_split(Expr texts, Expr separator) {
  return function(kStrSplit, {std::move(texts), std::move(separator)}, {{"inclusive", false}});
}

}  // namespace brumo::frame
