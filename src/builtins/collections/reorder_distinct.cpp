// reverse, shuffle, unique, flatten, transpose and value: values
// reordered, deduplicated or restructured. Atoms and Null, which have no
// order to change, come back as they are.
#include <vector>

#include "builtins/collections/collection_builtins.h"
#include "builtins/math/global_rng.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// Numeric and temporal atoms and Null: nothing to reorder.
bool kept_as_is(const OmbraObj& v) { return v.kind() <= Kind::F64 || v.is_null(); }

// Copies whole rows from last to first, so the values inside a row keep their order. This relies
// on data holding the rows one after another: a 3 by 2 matrix 1 2 3 4 5 6 becomes 5 6 3 4 1 2.
Matrix rows_reversed(const Matrix& m) {
  Matrix out;
  out.rows = m.rows;
  out.cols = m.cols;
  out.data.reserve(m.data.size());
  // r runs from rows down to 1 and the row copied is r - 1; counting an unsigned index down with r
  // >= 0 as the test would never end.
  for (size_t r = m.rows; r > 0; --r)
    out.data.insert(out.data.end(), m.data.begin() + static_cast<std::ptrdiff_t>((r - 1) * m.cols),
                    m.data.begin() + static_cast<std::ptrdiff_t>(r * m.cols));
  return out;
}

// A failed comparison, or an answer that is not a single boolean, counts as unequal. unique
// therefore keeps both of two items that cannot be compared instead of failing.
bool equal(const OmbraObj& a, const OmbraObj& b) {
  auto r = ops::eq(a, b);
  return r.ok() && r->is(Kind::Boolean) && r->get<Kind::Boolean>();
}

}  // namespace

Result<OmbraObj> reverse_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (kept_as_is(v)) return v;
  switch (v.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
      return OmbraObj::expr(frame::function("reverse", {e}));
    }
    case Kind::Series: {
      BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_reverse(v.get<Kind::Series>()));
      return OmbraObj::series(std::move(out));
    }
    case Kind::Matrix: return OmbraObj::matrix(rows_reversed(v.get<Kind::Matrix>()));
    case Kind::MixedList: {
      const auto& items = v.get<Kind::MixedList>();
      return OmbraObj::list(MixedList(items.rbegin(), items.rend()));
    }
    case Kind::Dict: {
      const auto& dict = v.get<Kind::Dict>();
      Dict out;
      // Filling a new dictionary from the last entry to the first gives the reversed order. The
      // loop tests i before it decrements, so three entries visit 2, 1, 0 and an empty dictionary
      // visits none.
      for (size_t i = dict.size(); i-- > 0;) out.insert(dict.key_at(i), dict.value_at(i));
      return OmbraObj::dict(std::move(out));
    }
    default: return BrumoErr::UnsupportedUnaryOpErr("reverse", type_name(v));
  }
}

Result<OmbraObj> shuffle_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (kept_as_is(v)) return v;
  switch (v.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
      // One seed per call: every evaluation of the expression applies the
      // same permutation.
      const auto seed = static_cast<int64_t>(rng_next_u64());
      return OmbraObj::expr(frame::function("shuffle", {e}, {{"seed", seed}}));
    }
    case Kind::Series: {
      BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_shuffle(v.get<Kind::Series>(), rng_next_u64()));
      return OmbraObj::series(std::move(out));
    }
    case Kind::Matrix:
    case Kind::MixedList:
    case Kind::DataFrame: {
      // Nothing to draw from an empty collection: it is its own shuffle.
      if (v.len() == 0) return v;
      // The count is the negated length, -5 for five items. The draw's own error is dropped in
      // favour of one that names shuffle and the argument's type.
      auto out = ops::rand_find(OmbraObj::i64(-static_cast<int64_t>(v.len())), v);
      if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("shuffle", type_name(v));
      return std::move(*out);
    }
    default: return BrumoErr::UnsupportedUnaryOpErr("shuffle", type_name(v));
  }
}

Result<OmbraObj> unique_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (kept_as_is(v)) return v;
  switch (v.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
      return OmbraObj::expr(frame::function("unique", {e}, {{"maintain_order", true}}));
    }
    case Kind::Series: {
      auto out = frame::series_unique_stable(v.get<Kind::Series>());
      if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("unique", type_name(v));
      return OmbraObj::series(std::move(*out));
    }
    case Kind::MixedList: {
      MixedList out;
      // Each item is compared only with those already kept, so the first occurrence stays: 3 1 3 2
      // gives 3 1 2. Without duplicates the work grows with the square of the length: four
      // distinct items take six comparisons.
      for (const auto& item : v.get<Kind::MixedList>()) {
        bool seen = false;
        for (const auto& kept : out)
          if (equal(item, kept)) {
            seen = true;
            break;
          }
        if (!seen) out.push_back(item);
      }
      return OmbraObj::list(std::move(out));
    }
    case Kind::DataFrame: {
      auto out = frame::frame_distinct_rows(v.get<Kind::DataFrame>());
      if (!out.ok()) return BrumoErr::Err(out.error().message());
      return OmbraObj::data_frame(std::move(*out));
    }
    default: return BrumoErr::UnsupportedUnaryOpErr("unique", type_name(v));
  }
}

Result<OmbraObj> flatten_builtin(Args args) {
  const OmbraObj& v = args[0];
  // Atoms get no pass-through here: a value that is not an expression, a number included, is
  // refused.
  if (!v.is(Kind::Expr)) return BrumoErr::NotYetImplemented("flatten for " + v.fmt_debug());
  BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
  return OmbraObj::expr(frame::function("explode", {e}));
}

Result<OmbraObj> transpose_builtin(Args args) {
  // After this check a value that is not a matrix must be a data frame, which the unconditional
  // get further down relies on.
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrameMatrix}));
  if (auto* m = args[0].get_if<Kind::Matrix>()) {
    Matrix out;
    out.rows = m->cols;
    out.cols = m->rows;
    // The cells are written by index and out of storage order, so the storage needs its full size
    // first; reserve would not do. In a 2 by 3 matrix the cell (0, 2) moves to (2, 0).
    out.data.resize(m->data.size());
    for (size_t r = 0; r < m->rows; ++r)
      for (size_t c = 0; c < m->cols; ++c) out.at(c, r) = m->at(r, c);
    return OmbraObj::matrix(std::move(out));
  }
  auto out = frame::frame_transpose(args[0].get<Kind::DataFrame>());
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::data_frame(std::move(*out));
}

Result<OmbraObj> value_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Dict}));
  MixedList out;
  // The keys are dropped; the values follow the dictionary's iteration order, duplicates included.
  for (const auto& [key, value] : args[0].get<Kind::Dict>()) out.push_back(value);
  return OmbraObj::list(std::move(out));
}

}  // namespace brumo::coll
