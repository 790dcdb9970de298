// describe: eleven statistics of every numeric and temporal column of a
// table (or of one series), one row per statistic. Numeric columns give
// f64 columns; temporal columns give text columns in the table layer's
// text forms of their values.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>

#include "builtins/tables/shape.h"
#include "frame/column/compute.h"
#include "frame/column/dataframe.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

namespace cp = arrow::compute;

// The row labels. numeric_column and temporal_column list their values in this same order, so a
// change here has to be made in both of them too.
constexpr const char* kStatistics[] = {"count", "null_count", "mean", "std", "min", "10%",
                                       "25%",   "50%",        "75%",  "90%", "max"};
// In the order of the labels "10%" to "90%"; the count must match ColumnStats::quantiles and the
// loop that fills it.
constexpr double kQuantiles[] = {0.1, 0.25, 0.5, 0.75, 0.9};

BrumoErr arrow_err(const arrow::Status& status) { return BrumoErr::Err(status.ToString()); }

// Types outside this list, such as text and booleans, are left out of the result. describe()
// relies on the list: whatever is neither floating nor integer is taken as temporal.
bool describable(const arrow::DataType& type) {
  const auto id = type.id();
  return arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::DATE32 || id == arrow::Type::DATE64 ||
         id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::TIME32 ||
         id == arrow::Type::TIME64;
}

// A statistic as a number in the column's physical representation, or
// none (a missing statistic).
using Stat = std::optional<double>;

Result<Stat> scalar_number(const arrow::Datum& datum) {
  const auto& scalar = datum.scalar();
  // Arrow gives a null scalar when a statistic is undefined, such as the sample deviation of a
  // single value; it becomes a missing statistic and not an error.
  if (!scalar->is_valid) return Stat();
  auto cast = scalar->CastTo(arrow::float64());
  if (!cast.ok()) return arrow_err(cast.status());
  const double v = static_cast<const arrow::DoubleScalar&>(**cast).value;
  return Stat(v);
}

// The results for one column before formatting. The counts are always set, while a Stat left empty
// becomes a null cell.
struct ColumnStats {
  int64_t count = 0, null_count = 0;
  Stat mean, std, min, max;
  Stat quantiles[5];
};

Result<ColumnStats> statistics(std::shared_ptr<arrow::ChunkedArray> column, bool floating) {
  ColumnStats s;
  s.null_count = column->null_count();
  s.count = column->length() - s.null_count;
  // The physical values: integers of their unit for temporal columns.
  std::shared_ptr<arrow::DataType> physical = floating ? arrow::float64() : arrow::int64();
  // These two types are stored as 32-bit integers, so they are read as int32 first and widened to
  // int64 by the cast below.
  if (column->type()->id() == arrow::Type::DATE32 || column->type()->id() == arrow::Type::TIME32) {
    auto narrow = cp::Cast(arrow::Datum(column), arrow::int32());
    if (!narrow.ok()) return arrow_err(narrow.status());
    column = narrow->chunked_array();
  }
  auto values = cp::Cast(arrow::Datum(column), physical);
  if (!values.ok()) return arrow_err(values.status());
  // With no values but nulls, or no rows, there is nothing to compute: the counts stand and the
  // other nine statistics stay missing.
  if (s.count == 0) return s;
  const auto stat = [&](const char* fn, const cp::FunctionOptions* options) -> Result<Stat> {
    auto out = cp::CallFunction(fn, {*values}, options);
    if (!out.ok()) return arrow_err(out.status());
    return scalar_number(*out);
  };
  BRUMO_ASSIGN_OR_RETURN(s.mean, stat("mean", nullptr));
  // One degree of freedom, so the sum of squares is divided by n - 1: for 1 and 3 it is 2 / 1, a
  // deviation of about 1.414.
  cp::VarianceOptions ddof(1);
  BRUMO_ASSIGN_OR_RETURN(s.std, stat("stddev", &ddof));
  auto extremes = cp::MinMax(*values);
  if (!extremes.ok()) return arrow_err(extremes.status());
  // MinMax returns a struct scalar with the minimum as field 0 and the maximum as field 1.
  const auto& pair = extremes->scalar_as<arrow::StructScalar>();
  BRUMO_ASSIGN_OR_RETURN(s.min, scalar_number(pair.value[0]));
  BRUMO_ASSIGN_OR_RETURN(s.max, scalar_number(pair.value[1]));
  // A quantile that falls between two values is their midpoint. For 1, 2, 3, 4 the 10% point lies
  // at position 0.3, between 1 and 2, and gives 1.5.
  cp::QuantileOptions options(std::vector<double>(std::begin(kQuantiles), std::end(kQuantiles)),
                              cp::QuantileOptions::MIDPOINT);
  auto quantiles = cp::Quantile(*values, options);
  if (!quantiles.ok()) return arrow_err(quantiles.status());
  const auto quantile_array = quantiles->make_array();
  const auto& q = static_cast<const arrow::DoubleArray&>(*quantile_array);
  for (int i = 0; i < 5 && i < q.length(); ++i)
    if (q.IsValid(i)) s.quantiles[i] = q.Value(i);
  return s;
}

// A quantile back in the column's own kind: integer-like columns drop the
// fraction (toward zero); a value out of their range is missing.
Stat back_to_column(Stat v, bool floating) {
  if (!v || floating) return v;
  const double t = std::trunc(*v);
  // Written as a negated range test so that NaN fails it too. The upper bound is exclusive because
  // 2^63 itself does not fit in an int64.
  if (!(t >= -9.2233720368547758e18 && t < 9.2233720368547758e18)) return Stat();
  return t;
}

Result<std::shared_ptr<arrow::Array>> numeric_column(const ColumnStats& s, bool floating) {
  const Stat values[] = {Stat(static_cast<double>(s.count)), Stat(static_cast<double>(s.null_count)),
                         s.mean, s.std, s.min,
                         back_to_column(s.quantiles[0], floating), back_to_column(s.quantiles[1], floating),
                         back_to_column(s.quantiles[2], floating), back_to_column(s.quantiles[3], floating),
                         back_to_column(s.quantiles[4], floating), s.max};
  arrow::DoubleBuilder builder;
  for (const auto& v : values)
    if (auto st = v ? builder.Append(*v) : builder.AppendNull(); !st.ok()) return arrow_err(st);
  std::shared_ptr<arrow::Array> out;
  if (auto st = builder.Finish(&out); !st.ok()) return arrow_err(st);
  return out;
}

// A physical number as the text of a value of the temporal type.
std::optional<std::string> temporal_text(Stat v, const std::shared_ptr<arrow::DataType>& type) {
  if (!v) return std::nullopt;
  // A mean or midpoint can fall between two units, and the fraction is dropped: DATE32 days 1 and
  // 2 have the mean 1.5, shown as day 1, 1970-01-02.
  const double t = std::trunc(*v);
  if (!(t >= -9.2233720368547758e18 && t < 9.2233720368547758e18)) return std::nullopt;
  const auto whole = static_cast<int64_t>(t);
  std::shared_ptr<arrow::Scalar> scalar;
  const auto id = type->id();
  if (id == arrow::Type::DATE32 || id == arrow::Type::TIME32) {
    // Checked before the narrowing cast, which would otherwise change the value silently.
    if (whole < INT32_MIN || whole > INT32_MAX) return std::nullopt;
    auto made = arrow::MakeScalar(type, static_cast<int32_t>(whole));
    if (!made.ok()) return std::nullopt;
    scalar = *made;
  } else {
    auto made = arrow::MakeScalar(type, whole);
    if (!made.ok()) return std::nullopt;
    scalar = *made;
  }
  auto text = scalar->CastTo(arrow::utf8());
  // Where Arrow has no cast to text for the type, the scalar's own printed form is used.
  if (!text.ok()) return scalar->ToString();
  return static_cast<const arrow::StringScalar&>(**text).ToString();
}

// For the deviation of a temporal column, which is a length and not a point in time: it stays a
// plain number in the column's unit, days for DATE32.
std::optional<std::string> number_text(Stat v) {
  if (!v) return std::nullopt;
  auto text = arrow::DoubleScalar(*v).CastTo(arrow::utf8());
  if (!text.ok()) return std::nullopt;
  return static_cast<const arrow::StringScalar&>(**text).ToString();
}

Result<std::shared_ptr<arrow::Array>> temporal_column(const ColumnStats& s,
                                                      const std::shared_ptr<arrow::DataType>& type) {
  // Text throughout, counts included, since one column has to hold dates or times next to plain
  // numbers.
  const std::optional<std::string> values[] = {
      std::to_string(s.count),          std::to_string(s.null_count),       temporal_text(s.mean, type),
      number_text(s.std),               temporal_text(s.min, type),         temporal_text(s.quantiles[0], type),
      temporal_text(s.quantiles[1], type), temporal_text(s.quantiles[2], type), temporal_text(s.quantiles[3], type),
      temporal_text(s.quantiles[4], type), temporal_text(s.max, type)};
  arrow::StringBuilder builder;
  for (const auto& v : values)
    if (auto st = v ? builder.Append(*v) : builder.AppendNull(); !st.ok()) return arrow_err(st);
  std::shared_ptr<arrow::Array> out;
  if (auto st = builder.Finish(&out); !st.ok()) return arrow_err(st);
  return out;
}

}  // namespace

Result<OmbraObj> describe(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrameSeries}));
  // Comes before the first compute call, as statistics() depends on Arrow's compute functions; a
  // failure ends the call here.
  BRUMO_TRY(frame::ensure_compute());
  std::vector<frame::Series> described;
  if (const auto* series = args[0].get_if<Kind::Series>()) {
    // A lone series of another type gives null, whereas a table without suitable columns still
    // gives a table holding just the "statistic" column.
    if (!describable(*series->type())) return OmbraObj::null();
    described.push_back(*series);
  } else {
    for (const auto& column : args[0].get<Kind::DataFrame>().columns())
      if (describable(*column.type())) described.push_back(column);
  }
  arrow::StringBuilder names;
  for (const char* name : kStatistics)
    if (auto st = names.Append(name); !st.ok()) return arrow_err(st);
  std::shared_ptr<arrow::Array> statistic;
  if (auto st = names.Finish(&statistic); !st.ok()) return arrow_err(st);
  std::vector<frame::Series> out{frame::Series("statistic", statistic)};
  for (const auto& column : described) {
    // The label column already has this name. Only described columns are tested, so a text column
    // called "statistic" does no harm.
    if (column.name() == "statistic")
      return BrumoErr::Err("unable to describe: column 'statistic' is already present");
    const bool floating = arrow::is_floating(column.type()->id());
    const bool temporal = !floating && !arrow::is_integer(column.type()->id());
    BRUMO_ASSIGN_OR_RETURN(auto stats, statistics(column.data(), floating));
    BRUMO_ASSIGN_OR_RETURN(auto values,
                           temporal ? temporal_column(stats, column.type()) : numeric_column(stats, floating));
    // Each result column has eleven rows, the same as the label column, and keeps its source
    // column's name and place in the order.
    out.emplace_back(column.name(), values);
  }
  auto df = frame::DataFrame::from_columns(out);
  if (!df.ok()) return BrumoErr::Err(df.error().message());
  return OmbraObj::data_frame(std::move(*df));
}

}  // namespace brumo::tables
