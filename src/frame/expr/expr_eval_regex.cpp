/*
 * Builds the nodes for text search and evaluates them over whole columns. Both evaluators go
 * through `search`, which checks the input count, reads the "literal" option and calls the kernel
 * it was handed.
 */
#include "frame/expr/expr_eval_regex.h"

#include "frame/text/series_regex.h"

namespace brumo::frame {

Expr str_contains(Expr strings, Expr pattern, bool literal, bool strict) {
  return function(kStrContains, {std::move(strings), std::move(pattern)}, {{"literal", literal}, {"strict", strict}});
}

Expr str_count_matches(Expr strings, Expr pattern, bool literal) {
  return function(kStrCountMatches, {std::move(strings), std::move(pattern)}, {{"literal", literal}});
}

namespace {

using SeriesSearch = Result<Series> (*)(const Series&, const Series&, bool);

// The two kernels share one signature, so callers differ only in `fn`. The result is scalar only
// if text and pattern both are: one text searched with a column of patterns still gives a column.
Result<Evaluated> search(const ExprNode& n, std::vector<Evaluated>& in, SeriesSearch fn) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  BRUMO_ASSIGN_OR_RETURN(auto out, fn(in[0].series, in[1].series, option_bool(n.options, "literal", false)));
  return Evaluated{std::move(out), in[0].scalar && in[1].scalar};
}

}  // namespace

Result<Evaluated> fn_str_contains(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  return search(n, in, &series_regex_contains);
}

Result<Evaluated> fn_str_count_matches(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  return search(n, in, &series_regex_count);
}

}  // namespace brumo::frame
