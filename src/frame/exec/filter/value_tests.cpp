// Conditions on a column of numbers or times against constants, read
// straight from the column's buffers. Values meet the constants the way the
// comparison kernels would make them meet: integers as 64-bit integers, a
// float on either side as doubles (the wider type when one is f32 only when
// both are, which doubles hold exactly), times as their counts when both
// sides are of one type.
#include <arrow/api.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "frame/exec/filter/condition_shape.h"
#include "frame/exec/filter/row_tests.h"
#include "frame/exec/group/int_keys.h"

namespace brumo::frame {
namespace {

enum class Wide : uint8_t { None, Int, Float };

// Unsigned 64-bit values are left out because those from 2^63 up do not fit the int64_t that Int
// compares in.
bool small_integer(arrow::Type::type id) { return arrow::is_integer(id) && id != arrow::Type::UINT64; }

// How a column and a constant meet; None when the kernels here leave the
// pair to the general path.
Wide meeting(const arrow::DataType& column, const arrow::DataType& constant) {
  const auto c = column.id(), k = constant.id();
  if (small_integer(c) && small_integer(k)) return Wide::Int;
  if (c == arrow::Type::DOUBLE && (k == arrow::Type::DOUBLE || small_integer(k))) return Wide::Float;
  if (small_integer(c) && k == arrow::Type::DOUBLE) return Wide::Float;
  // A float column meets only a float constant; against a double or an integer it falls through to
  // None.
  if (c == arrow::Type::FLOAT && k == arrow::Type::FLOAT) return Wide::Float;
  // Type equality takes in a timestamp's unit and zone, so a millisecond column against a
  // nanosecond constant gives None instead of comparing counts of different units.
  if (is_int_like(c) && column.Equals(constant)) return Wide::Int;
  return Wide::None;
}

// The count a time scalar holds (days, seconds, nanoseconds...).
template <typename C>
C count_of(const arrow::Scalar& s) {
  // Copies the scalar's raw bytes, which spares a cast for each time class. C must be as wide as
  // the stored count: 4 bytes for date32 and time32, 8 for the rest.
  C out;
  std::memcpy(&out, static_cast<const arrow::internal::PrimitiveScalarBase&>(s).data(), sizeof out);
  return out;
}

template <typename W>
W scalar_value(const arrow::Scalar& s) {
  switch (s.type->id()) {
    case arrow::Type::INT8: return static_cast<W>(static_cast<const arrow::Int8Scalar&>(s).value);
    case arrow::Type::INT16: return static_cast<W>(static_cast<const arrow::Int16Scalar&>(s).value);
    case arrow::Type::INT32: return static_cast<W>(static_cast<const arrow::Int32Scalar&>(s).value);
    case arrow::Type::INT64: return static_cast<W>(static_cast<const arrow::Int64Scalar&>(s).value);
    case arrow::Type::UINT8: return static_cast<W>(static_cast<const arrow::UInt8Scalar&>(s).value);
    case arrow::Type::UINT16: return static_cast<W>(static_cast<const arrow::UInt16Scalar&>(s).value);
    case arrow::Type::UINT32: return static_cast<W>(static_cast<const arrow::UInt32Scalar&>(s).value);
    case arrow::Type::FLOAT: return static_cast<W>(static_cast<const arrow::FloatScalar&>(s).value);
    case arrow::Type::DOUBLE: return static_cast<W>(static_cast<const arrow::DoubleScalar&>(s).value);
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: return static_cast<W>(count_of<int32_t>(s));
    // Whatever has no case above is read as an 8-byte count, so callers must pass only types that
    // meeting() has accepted.
    default: return static_cast<W>(count_of<int64_t>(s));
  }
}

// T is the type as stored in the buffer, W the type compared in, and Pred the comparison itself.
// With Pred a template argument, the test of each value can be inlined into the row loop.
template <typename T, typename W, typename Pred>
class ValueTest final : public RowTest {
 public:
  ValueTest(const arrow::ChunkedArray& column, Pred pred, bool keep_null)
      : column_(column), pred_(std::move(pred)), keep_null_(keep_null) {}

  bool refine(const Selection& s, size_t m, MorselRows& rows) const override {
    refine_column(column_, morsel_begin(m), s.length(m), rows, *this);
    return true;
  }

  size_t keep(const ColumnPiece& p, const uint32_t* rows, size_t n, uint32_t* out) const {
    // The pointer starts at the piece's first row, so the index i given to the lambdas counts from
    // there.
    const T* v = p.data->GetValues<T>(1) + p.at;
    const PieceBits bits(p);
    // Without validity bits the loop has no null to look for. With them, the value under a null is
    // arbitrary, so the predicate is not asked and keep_null_ decides.
    if (bits.bits == nullptr)
      return keep_rows(p, rows, n, out, [&](int64_t i) { return pred_(static_cast<W>(v[i])); });
    return keep_rows(p, rows, n, out,
                     [&](int64_t i) { return bits.valid(i) ? pred_(static_cast<W>(v[i])) : keep_null_; });
  }

 private:
  PiecedColumn column_;
  Pred pred_;
  bool keep_null_;
};

// A negated comparison flips the result and does not swap the operator, which matters for NaN: NaN
// < 5 is false, so its negation keeps the row, while NaN >= 5 would drop it.
template <typename W, CompareKind K>
struct Compare {
  W constant;
  bool flip;
  bool operator()(W x) const {
    if constexpr (K == CompareKind::Eq) return (x == constant) != flip;
    if constexpr (K == CompareKind::Lt) return (x < constant) != flip;
    if constexpr (K == CompareKind::LtEq) return (x <= constant) != flip;
    if constexpr (K == CompareKind::GtEq) return (x >= constant) != flip;
    // Gt has no branch of its own and ends here.
    return (x > constant) != flip;
  }
};

template <typename W>
struct Within {
  W lower, upper;
  bool flip;
  // Both ends belong to the range: with 3 and 7, the values 3 and 7 pass, and flipped only values
  // outside do. NaN fails both bounds, so the flipped form keeps it.
  bool operator()(W x) const { return (x >= lower && x <= upper) != flip; }
};

template <typename W>
struct InSet {
  std::vector<W> values;
  bool flip;
  bool operator()(W x) const {
    bool found = false;
    // Goes through all values without leaving early, which keeps the loop free of a
    // hard-to-predict branch; the list is short by set_values' limit. An empty list finds nothing,
    // so flipped it keeps each value it is asked about.
    for (W v : values) found = found || v == x;
    return found != flip;
  }
};

// The set's values as W, or nullopt when the set is not one this kernel
// takes: another type than the column's (the general path converts it),
// too many values to scan, or a float value whose matching is by bits
// (NaN, a signed zero).
template <typename W>
std::optional<std::vector<W>> set_values(const Series& set, const arrow::DataType& column) {
  constexpr int64_t kMostValues = 32;
  if (!set.type()->Equals(column) || set.length() > kMostValues) return std::nullopt;
  std::vector<W> out;
  for (const auto& chunk : set.data()->chunks())
    for (int64_t i = 0; i < chunk->length(); ++i) {
      // A null in the set adds no value to match against.
      if (chunk->IsNull(i)) continue;
      auto cell = chunk->GetScalar(i);
      if (!cell.ok()) return std::nullopt;
      const W v = scalar_value<W>(**cell);
      // InSet compares with ==, under which NaN equals nothing and the two zeros equal each other.
      // The test v == 0 holds for -0.0 as well, so either zero turns the set away.
      if constexpr (std::is_floating_point_v<W>)
        if (std::isnan(v) || v == 0) return std::nullopt;
      out.push_back(v);
    }
  return out;
}

// Turns the shape into a predicate type here, once per condition, so the row loops run without
// asking which comparison is meant.
template <typename T, typename W>
std::unique_ptr<RowTest> typed_test(const ConditionShape& shape, const arrow::ChunkedArray& column) {
  const bool keep_null = shape.keep_null();
  auto make = [&](auto pred) -> std::unique_ptr<RowTest> {
    return std::make_unique<ValueTest<T, W, decltype(pred)>>(column, std::move(pred), keep_null);
  };
  switch (shape.kind) {
    case ShapeKind::Compare: {
      const W c = scalar_value<W>(*shape.constant);
      switch (shape.compare) {
        case CompareKind::Eq: return make(Compare<W, CompareKind::Eq>{c, shape.flip});
        case CompareKind::Lt: return make(Compare<W, CompareKind::Lt>{c, shape.flip});
        case CompareKind::Gt: return make(Compare<W, CompareKind::Gt>{c, shape.flip});
        case CompareKind::LtEq: return make(Compare<W, CompareKind::LtEq>{c, shape.flip});
        case CompareKind::GtEq: return make(Compare<W, CompareKind::GtEq>{c, shape.flip});
      }
      return nullptr;
    }
    case ShapeKind::Between:
      return make(Within<W>{scalar_value<W>(*shape.lower), scalar_value<W>(*shape.upper), shape.flip});
    case ShapeKind::In: {
      auto values = set_values<W>(shape.set, *column.type());
      // Giving no test is not an error: it leaves the condition to the general path.
      if (!values) return nullptr;
      return make(InSet<W>{std::move(*values), shape.flip});
    }
  }
  return nullptr;
}

// The caller fixes W, and this switch adds T by how the type is stored: a date32 column is read as
// int32_t and widened to W value by value.
template <typename W>
std::unique_ptr<RowTest> test_of_width(const ConditionShape& shape, const arrow::ChunkedArray& column) {
  switch (column.type()->id()) {
    case arrow::Type::INT8: return typed_test<int8_t, W>(shape, column);
    case arrow::Type::INT16: return typed_test<int16_t, W>(shape, column);
    case arrow::Type::INT32:
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: return typed_test<int32_t, W>(shape, column);
    case arrow::Type::INT64:
    case arrow::Type::DATE64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::TIME64:
    case arrow::Type::DURATION: return typed_test<int64_t, W>(shape, column);
    case arrow::Type::UINT8: return typed_test<uint8_t, W>(shape, column);
    case arrow::Type::UINT16: return typed_test<uint16_t, W>(shape, column);
    case arrow::Type::UINT32: return typed_test<uint32_t, W>(shape, column);
    case arrow::Type::FLOAT: return typed_test<float, W>(shape, column);
    case arrow::Type::DOUBLE: return typed_test<double, W>(shape, column);
    default: return nullptr;
  }
}

}  // namespace

std::unique_ptr<RowTest> value_test(const Expr& condition, const DataFrame& df) {
  auto shape = condition_shape(condition);
  if (!shape) return nullptr;
  auto column = df.column(shape->column);
  if (!column) return nullptr;
  const auto& type = *column->type();
  Wide wide = Wide::None;
  switch (shape->kind) {
    case ShapeKind::Compare: wide = meeting(type, *shape->constant->type); break;
    case ShapeKind::Between: {
      wide = meeting(type, *shape->lower->type);
      // Both bounds are held as one W, so they must meet the column in the same way. An integer
      // column between 1 and 2.5 gives Int for one and Float for the other, and so no test.
      if (meeting(type, *shape->upper->type) != wide) wide = Wide::None;
      break;
    }
    // This check is looser than the one in set_values: an int32 column with an int64 set passes as
    // Int here, then gets no test because the types differ.
    case ShapeKind::In: wide = meeting(type, *shape->set.type()); break;
  }
  switch (wide) {
    case Wide::Int: return test_of_width<int64_t>(*shape, *column->data());
    case Wide::Float: return test_of_width<double>(*shape, *column->data());
    case Wide::None: break;
  }
  return nullptr;
}

}  // namespace brumo::frame
