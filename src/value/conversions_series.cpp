// Atoms and lists of atoms into series; series and tables out of values.
#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/scalar.h>

#include "frame/column/arrow_status.h"
#include "frame/symbols/symbols.h"
#include "value/conversions.h"
#include "value/time_zone_relabel.h"

namespace brumo {
namespace {

// Builds Arrow scalars and series from atoms, and takes series and tables back out of values.
// to_series copies an existing series handle or falls back to atom_to_series, which makes a
// one-row series, while the into_ methods accept only a value that already holds the wanted
// variant and move it out. mixed_list_to_series first proves that the items share one kind and
// then builds the column. Symbols take their own route through make_symbol_array on both paths,
// because atom_scalar describes them as plain strings.
constexpr const char* kSeriesExpected = "series";

Result<frame::Series> one_element_series(const OmbraObj& atom) {
  // This has to come before atom_scalar: a Symbol would otherwise turn into a plain string column
  // and lose its symbol type.
  if (atom.is(Kind::Symbol)) {
    BRUMO_ASSIGN_OR_RETURN(auto array, frame::make_symbol_array(std::vector<std::string>{atom.get<Kind::Symbol>()}));
    return frame::Series(std::string(), std::move(array));
  }
  auto scalar = atom_scalar(atom);
  if (!scalar) return BrumoErr::MismatchedTypeErr(kSeriesExpected, type_name(atom));
  // A Null atom reaches this point with a null scalar and gives a one-row series of Arrow's null
  // type.
  FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(*scalar, 1));
  return frame::Series(std::string(), std::move(array));
}

BrumoErr not_unified(const OmbraObj& value) {
  return BrumoErr::EvalErr("Not a unified data type mixed list, '" + value.fmt() + "'");
}

}  // namespace

std::shared_ptr<arrow::Scalar> atom_scalar(const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Boolean: return std::make_shared<arrow::BooleanScalar>(value.get<Kind::Boolean>());
    case Kind::U8: return std::make_shared<arrow::UInt8Scalar>(value.get<Kind::U8>());
    case Kind::I16: return std::make_shared<arrow::Int16Scalar>(value.get<Kind::I16>());
    case Kind::I32: return std::make_shared<arrow::Int32Scalar>(value.get<Kind::I32>());
    case Kind::I64: return std::make_shared<arrow::Int64Scalar>(value.get<Kind::I64>());
    case Kind::Date: return std::make_shared<arrow::Date32Scalar>(value.get<Kind::Date>());
    case Kind::Time:
      return std::make_shared<arrow::Time64Scalar>(value.get<Kind::Time>(), arrow::time64(arrow::TimeUnit::NANO));
    // Datetime and Timestamp use the same scalar class and differ only in unit, so the unit must
    // match the stored count. A count of 1000 is one second after the epoch as a Datetime but one
    // microsecond as a Timestamp. Neither carries a time zone.
    case Kind::Datetime:
      return std::make_shared<arrow::TimestampScalar>(value.get<Kind::Datetime>(),
                                                      arrow::timestamp(arrow::TimeUnit::MILLI));
    case Kind::Timestamp:
      return std::make_shared<arrow::TimestampScalar>(value.get<Kind::Timestamp>(),
                                                      arrow::timestamp(arrow::TimeUnit::NANO));
    case Kind::Duration:
      return std::make_shared<arrow::DurationScalar>(value.get<Kind::Duration>(), arrow::duration(arrow::TimeUnit::NANO));
    case Kind::F32: return std::make_shared<arrow::FloatScalar>(value.get<Kind::F32>());
    case Kind::F64: return std::make_shared<arrow::DoubleScalar>(value.get<Kind::F64>());
    case Kind::String: return std::make_shared<arrow::StringScalar>(value.get<Kind::String>());
    case Kind::Symbol: return std::make_shared<arrow::StringScalar>(value.get<Kind::Symbol>());
    case Kind::Null: return std::make_shared<arrow::NullScalar>();
    default: return nullptr;
  }
}

Result<frame::Series> OmbraObj::atom_to_series() const {
  if (!is_atom() && !is_null()) return BrumoErr::MismatchedTypeErr(kSeriesExpected, type_name(*this));
  return one_element_series(*this);
}

Result<frame::Series> OmbraObj::to_series() const {
  if (const auto* series = get_if<Kind::Series>()) return *series;
  return atom_to_series();
}

// Works on an expiring value and moves the series out of it. Unlike to_series it does not turn an
// atom into a one-row series; the value is then left untouched, so fmt_debug can still describe it
// in the error.
Result<frame::Series> OmbraObj::into_series() && {
  if (auto* series = get_if<Kind::Series>()) return std::move(*series);
  return BrumoErr::Err("Not Series - " + fmt_debug());
}

Result<frame::Series> OmbraObj::into_column() && {
  // A table column is the series itself: the frame layer has no separate
  // column type.
  if (auto* series = get_if<Kind::Series>()) return std::move(*series);
  return BrumoErr::Err("Not Series - " + fmt_debug());
}

Result<frame::DataFrame> OmbraObj::into_df() && {
  if (auto* df = get_if<Kind::DataFrame>()) return std::move(*df);
  return BrumoErr::Err("Not DataFrame - " + fmt_debug());
}

Result<frame::Series> mixed_list_to_series(const OmbraObj& value) {
  const auto* items = value.get_if<Kind::MixedList>();
  // An empty list has no first item to take a kind from, so it is refused before the access below.
  if (items == nullptr || items->empty()) return not_unified(value);
  const Kind kind = (*items)[0].kind();
  for (const auto& item : *items) {
    // Kinds must match exactly and nothing is widened: an I32 followed by an I64 is refused. The
    // loop also guarantees what the code below relies on, that get on each Symbol matches and that
    // atom_scalar returns a scalar to dereference.
    if (!item.is_atom() || item.kind() != kind) return not_unified(value);
  }
  if (kind == Kind::Symbol) {
    std::vector<std::string> texts;
    texts.reserve(items->size());
    for (const auto& item : *items) texts.push_back(item.get<Kind::Symbol>());
    BRUMO_ASSIGN_OR_RETURN(auto array, frame::make_symbol_array(texts));
    return frame::Series(std::string(), std::move(array));
  }
  // The first item's type stands for all of them after the check above. AppendScalar rejects a
  // scalar whose type differs from the builder's, so atom_dtype and atom_scalar have to agree for
  // each kind, units included.
  const auto type = (*items)[0].atom_dtype();
  FRAME_ASSIGN_OR_RETURN(auto builder, arrow::MakeBuilder(type));
  FRAME_RETURN_NOT_OK(builder->Reserve(static_cast<int64_t>(items->size())));
  for (const auto& item : *items) FRAME_RETURN_NOT_OK(builder->AppendScalar(*atom_scalar(item)));
  FRAME_ASSIGN_OR_RETURN(auto array, builder->Finish());
  return frame::Series(std::string(), std::move(array));
}

frame::Series relabel_time_zone(const frame::Series& series, const std::optional<std::string>& zone) {
  // The name is carried over by hand, because the relabelling works on the column data alone.
  return frame::Series(series.name(), relabel_column_time_zone(series.data(), zone));
}

}  // namespace brumo
