// Missing-aware equality of series data, as the language compares series
// and table columns.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <optional>

#include "frame/column/compute.h"
#include "frame/column/series.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// Symbols compare by their texts and every string layout as plain utf8, so
// that the comparison does not depend on how the texts are stored.
std::shared_ptr<arrow::ChunkedArray> normalized(std::shared_ptr<arrow::ChunkedArray> data) {
  if (is_symbol_type(*data->type())) {
    // Arrow cannot decode every dictionary layout (string_view values);
    // re-coded onto the shared set, it can.
    auto unified = unify_symbols(data);
    if (!unified.ok()) return data;
    data = *unified;
  }
  const auto& type = data->type();
  std::shared_ptr<arrow::DataType> target;
  if (type->id() == arrow::Type::DICTIONARY) {
    target = static_cast<const arrow::DictionaryType&>(*type).value_type();
  } else if (type->id() == arrow::Type::LARGE_STRING || type->id() == arrow::Type::STRING_VIEW) {
    target = arrow::utf8();
  }
  if (!target) return data;
  if (!ensure_compute().ok()) return data;
  auto cast = arrow::compute::Cast(data, target);
  if (!cast.ok()) return data;
  return cast->chunked_array();
}

bool zones_differ(const arrow::DataType& a, const arrow::DataType& b) {
  if (a.id() != arrow::Type::TIMESTAMP || b.id() != arrow::Type::TIMESTAMP) return false;
  return static_cast<const arrow::TimestampType&>(a).timezone() !=
         static_cast<const arrow::TimestampType&>(b).timezone();
}

// Element-wise comparison across element types (i32 against i64, ...),
// through the compute kernel's implicit casts.
bool equal_across_types(const std::shared_ptr<arrow::ChunkedArray>& a,
                        const std::shared_ptr<arrow::ChunkedArray>& b) {
  namespace cp = arrow::compute;
  if (!ensure_compute().ok()) return false;
  auto eq = cp::CallFunction("equal", {a, b});
  if (!eq.ok()) return false;
  if (a->null_count() > 0) {
    auto nulls_a = cp::IsNull(a);
    auto nulls_b = cp::IsNull(b);
    if (!nulls_a.ok() || !nulls_b.ok()) return false;
    if (!nulls_a->chunked_array()->Equals(*nulls_b->chunked_array())) return false;
  }
  cp::ScalarAggregateOptions skip(/*skip_nulls=*/true, /*min_count=*/0);
  auto all = cp::All(*eq, skip);
  if (!all.ok()) return false;
  const auto& flag = all->scalar_as<arrow::BooleanScalar>();
  return !flag.is_valid || flag.value;
}

// Two symbol columns, both re-coded onto the shared set: equal texts have
// equal codes, so comparing the codes compares the texts.
std::optional<bool> symbols_equal(const std::shared_ptr<arrow::ChunkedArray>& a,
                                  const std::shared_ptr<arrow::ChunkedArray>& b) {
  auto ua = unify_symbols(a);
  auto ub = unify_symbols(b);
  if (!ua.ok() || !ub.ok()) return std::nullopt;
  auto codes = [](const arrow::ChunkedArray& column) {
    arrow::ArrayVector chunks;
    for (const auto& chunk : column.chunks())
      chunks.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
    return arrow::ChunkedArray(std::move(chunks), arrow::int32());
  };
  return codes(**ua).Equals(codes(**ub));
}

}  // namespace

bool Series::equals(const Series& other) const {
  const auto& a = data();
  const auto& b = other.data();
  if (a->length() != b->length() || a->null_count() != b->null_count()) return false;
  if (zones_differ(*a->type(), *b->type())) return false;
  if (is_symbol_type(*a->type()) && is_symbol_type(*b->type())) {
    if (auto same = symbols_equal(a, b)) return *same;
  }
  if (a->type()->Equals(*b->type()) && a->type()->id() != arrow::Type::DICTIONARY)
    return a->Equals(*b, arrow::EqualOptions::Defaults().nans_equal(true));
  auto na = normalized(a);
  auto nb = normalized(b);
  if (na->type()->Equals(*nb->type())) return na->Equals(*nb, arrow::EqualOptions::Defaults().nans_equal(true));
  if (na->length() == 0) return true;
  return equal_across_types(na, nb);
}

}  // namespace brumo::frame
