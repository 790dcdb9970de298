// Parts of dates and times (dt.year, dt.weekday, dt.month_start, ...) over
// whole columns, through Arrow's temporal kernels.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <unordered_map>

#include "frame/column/arrow_status.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/zone_convert.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Checks the single input and returns what the kernels should read. Dates, timestamps and times of
// day pass, durations do not. A time of day has no year, so asking for one fails later, in the
// kernel.
Result<arrow::Datum> temporal_input(const ExprNode& n, const std::vector<Evaluated>& in) {
  if (in.size() != 1) return BrumoErr::Err("'" + n.name + "' takes one input");
  auto id = in[0].series.type()->id();
  if (!arrow::is_temporal(id))
    return BrumoErr::Err("'" + n.name + "' expects a temporal column, got " + in[0].series.type()->ToString());
  // Parts of zoned instants are those of their zone's wall clock.
  if (auto readings = zoned_readings(in[0].series.data())) return arrow::Datum(*readings);
  return arrow::Datum(in[0].series.data());
}

Result<Evaluated> part(const ExprNode& n, std::vector<Evaluated>& in, const char* kernel,
                       const std::shared_ptr<arrow::DataType>& type, const cp::FunctionOptions* options = nullptr) {
  BRUMO_ASSIGN_OR_RETURN(auto input, temporal_input(n, in));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction(kernel, {input}, options));
  // Arrow gives these parts as int64; the cast narrows them to the type declared for the part.
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(out, type));
  return Evaluated{Series(in[0].series.name(), cast.chunked_array()), in[0].scalar};
}

// Each use defines one function with the FunctionImpl signature, so that it can stand in the table
// below.
#define PART(fn, kernel, type)                                                            \
  Result<Evaluated> fn(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) { \
    return part(n, in, kernel, type);                                                     \
  }
PART(dt_year, "year", arrow::int32())
PART(dt_quarter, "quarter", arrow::int8())
PART(dt_month, "month", arrow::int8())
PART(dt_day, "day", arrow::int8())
PART(dt_hour, "hour", arrow::int8())
PART(dt_minute, "minute", arrow::int8())
PART(dt_second, "second", arrow::int8())
PART(dt_ms, "millisecond", arrow::int32())
#undef PART

// Monday is 1, Sunday 7.
Result<Evaluated> dt_weekday(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  // The first argument turns off counting from zero, which would make Monday 0; the second starts
  // the week on Monday.
  cp::DayOfWeekOptions options(false, 1);
  return part(n, in, "day_of_week", arrow::int8(), &options);
}

// Nanoseconds within the second: the milli, micro and nano parts together.
Result<Evaluated> dt_ns(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_ASSIGN_OR_RETURN(auto input, temporal_input(n, in));
  // Each kernel gives only its own three digits, not a total: .123456789 s gives 123, 456 and 789,
  // and 123000000 + 456000 + 789 = 123456789. The largest sum, 999999999, fits in int32.
  FRAME_ASSIGN_OR_RETURN(auto ms, cp::CallFunction("millisecond", {input}));
  FRAME_ASSIGN_OR_RETURN(auto us, cp::CallFunction("microsecond", {input}));
  FRAME_ASSIGN_OR_RETURN(auto ns, cp::CallFunction("nanosecond", {input}));
  FRAME_ASSIGN_OR_RETURN(auto a, cp::CallFunction("multiply", {ms, arrow::Datum(int64_t{1000000})}));
  FRAME_ASSIGN_OR_RETURN(auto b, cp::CallFunction("multiply", {us, arrow::Datum(int64_t{1000})}));
  FRAME_ASSIGN_OR_RETURN(auto ab, cp::CallFunction("add", {a, b}));
  FRAME_ASSIGN_OR_RETURN(auto sum, cp::CallFunction("add", {ab, ns}));
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(sum, arrow::int32()));
  return Evaluated{Series(in[0].series.name(), cast.chunked_array()), in[0].scalar};
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1, not 0. That keeps `yoe` within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March is month 0 and February 11. The fraction gives the days before a month: 0 for March, 31
  // for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives era
  // 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The first (or last) day of each value's month, as a date.
Result<Evaluated> month_edge(const ExprNode& n, std::vector<Evaluated>& in, bool end) {
  BRUMO_ASSIGN_OR_RETURN(auto input, temporal_input(n, in));
  FRAME_ASSIGN_OR_RETURN(auto years, cp::CallFunction("year", {input}));
  FRAME_ASSIGN_OR_RETURN(auto months, cp::CallFunction("month", {input}));
  // Both results are joined into single arrays so that one index reads the same row in each. The
  // casts below hold because the year and month kernels return int64.
  BRUMO_ASSIGN_OR_RETURN(auto y_arr, one_array(Series("", years.chunked_array())));
  BRUMO_ASSIGN_OR_RETURN(auto m_arr, one_array(Series("", months.chunked_array())));
  const auto& ys = static_cast<const arrow::Int64Array&>(*y_arr);
  const auto& ms = static_cast<const arrow::Int64Array&>(*m_arr);
  arrow::Date32Builder builder;
  // UnsafeAppend does not check capacity, so the space for all rows must be reserved before the
  // loop.
  FRAME_RETURN_NOT_OK(builder.Reserve(ys.length()));
  for (int64_t i = 0; i < ys.length(); ++i) {
    if (ys.IsNull(i) || ms.IsNull(i)) {
      builder.UnsafeAppendNull();
      continue;
    }
    int64_t y = ys.Value(i), m = ms.Value(i);
    // The last day is the day before the next month's first, which settles month lengths and leap
    // years: February 2024 takes March 1 minus one, the 29th. December must step to January of the
    // next year, as month 13 is outside the range `days_from_civil` handles.
    int64_t day = end ? (m == 12 ? days_from_civil(y + 1, 1, 1) : days_from_civil(y, m + 1, 1)) - 1
                      : days_from_civil(y, m, 1);
    builder.UnsafeAppend(static_cast<int32_t>(day));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, builder.Finish());
  return Evaluated{Series(in[0].series.name(), out), in[0].scalar};
}

Result<Evaluated> dt_month_start(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  return month_edge(n, in, false);
}
Result<Evaluated> dt_month_end(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  return month_edge(n, in, true);
}

// The keys are views of string literals, which live as long as the program. The table is built on
// the first call, and C++ runs that initialization once even if threads arrive together.
const std::unordered_map<std::string_view, FunctionImpl>& temporal_table() {
  // Never destroyed: threads of the engine may still evaluate while the
  // process ends.
  static const std::unordered_map<std::string_view, FunctionImpl>& table = *new std::unordered_map<std::string_view, FunctionImpl>{
      {"year", dt_year},       {"quarter", dt_quarter}, {"month", dt_month},
      {"day", dt_day},         {"hour", dt_hour},       {"minute", dt_minute},
      {"second", dt_second},   {"ms", dt_ms},           {"ns", dt_ns},
      {"weekday", dt_weekday}, {"month_start", dt_month_start}, {"month_end", dt_month_end},
  };
  return table;
}

}  // namespace

// Gives nullptr for a name not in the table, so callers must test the result before calling it.
FunctionImpl find_temporal_function(std::string_view name) {
  auto it = temporal_table().find(name);
  return it == temporal_table().end() ? nullptr : it->second;
}

}  // namespace brumo::frame
