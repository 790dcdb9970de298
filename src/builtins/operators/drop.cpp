// `_`: drop items from the front (positive count) or the back (negative),
// rows and columns of a matrix, or keys of a dictionary.
#include <arrow/api.h>

#include "builtins/operators/operators.h"
#include "builtins/operators/take_support.h"

namespace brumo::ops {
namespace {

// The kept range [first, first + count) of L items after dropping c.
std::pair<uint64_t, uint64_t> remaining(int64_t n, uint64_t len) {
  uint64_t c = magnitude(n);
  // Of 5 items, 2 gives {2, 3}, -2 gives {0, 3}, and 5 or more in either direction gives an empty
  // range. Testing this first keeps len - c from wrapping around below zero.
  if (c >= len) return {0, 0};
  return n > 0 ? std::make_pair(c, len - c) : std::make_pair(uint64_t{0}, len - c);
}

Result<OmbraObj> drop_count(const BinaryOpRecord& rec, int64_t n) {
  const OmbraObj& right = rec.right;
  // A zero count returns the operand as it is, even for a kind the switch below would refuse.
  if (n == 0) return right;
  auto [first, count] = remaining(n, right.len());
  auto off = static_cast<int64_t>(first), len = static_cast<int64_t>(count);
  switch (right.kind()) {
    case Kind::Series: return OmbraObj::series(slice_series(right.get<Kind::Series>(), off, len));
    case Kind::DataFrame: return OmbraObj::data_frame(slice_frame(right.get<Kind::DataFrame>(), off, len));
    case Kind::MixedList: {
      const auto& items = right.get<Kind::MixedList>();
      return OmbraObj::list(MixedList(items.begin() + off, items.begin() + off + len));
    }
    case Kind::Dict: {
      Dict out;
      const auto& dict = right.get<Kind::Dict>();
      // Entries are copied by position, so the kept keys stay in their order.
      for (uint64_t i = first; i < first + count; ++i) out.insert(dict.key_at(i), dict.value_at(i));
      return OmbraObj::dict(std::move(out));
    }
    case Kind::Matrix: {
      const auto& m = right.get<Kind::Matrix>();
      // A single count drops rows only; columns need the pair form handled in drop.
      return OmbraObj::matrix(matrix_block(m, first, count, 0, m.cols));
    }
    default: return binary_op_err(rec);
  }
}

}  // namespace

// The shape pair is tried before key selection and the plain count, and once recognised it accepts
// only a matrix.
Result<OmbraObj> drop(const OmbraObj& left, const OmbraObj& right) {
  BinaryOpRecord rec{"_", left, right};
  if (!take_left_class_ok(left)) return take_left_class_err(left);
  if (is_shape_pair(left)) {
    const auto* m = right.get_if<Kind::Matrix>();
    if (!m) return binary_op_err(rec);
    BRUMO_ASSIGN_OR_RETURN(auto dims, read_shape_pair(left.get<Kind::Series>()));
    auto [r, k] = dims;
    // Rows and columns are cut independently. The pair (1, -1) on a 3 by 4 matrix keeps rows 1 and
    // 2 and columns 0 to 2.
    auto [r0, rn] = remaining(r, m->rows);
    auto [c0, cn] = remaining(k, m->cols);
    // Only when both dimensions are used up is the result the default matrix; with one used up,
    // the block is still cut with the other's count.
    if (rn == 0 && cn == 0) return OmbraObj::matrix(Matrix{});
    return OmbraObj::matrix(matrix_block(*m, r0, rn, c0, cn));
  }
  if (is_key_selection(left) && right.is(Kind::Dict)) {
    BRUMO_ASSIGN_OR_RETURN(auto keys, read_keys(left));
    Dict out;
    // Keys that the dictionary lacks have no effect, and the survivors keep their order. The key
    // list is searched once per entry, so the cost is the product of the two sizes.
    for (const auto& [key, value] : right.get<Kind::Dict>())
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) out.insert(key, value);
    return OmbraObj::dict(std::move(out));
  }
  if (is_integer_atom(left)) return drop_count(rec, *expect_i64(left));
  return binary_op_err(rec);
}

}  // namespace brumo::ops
