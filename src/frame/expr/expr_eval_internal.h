// Shared pieces of expression evaluation: the evaluated column with its
// broadcast flag, the tables of functions and aggregations, and small
// helpers over options and arrays.
#pragma once

#include <arrow/datum.h>
#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// A column an expression gave. `scalar` marks a result that stands for
// every row (a literal, an aggregation): it is one row long, is repeated
// to a table's height, and in a group-by gives one value per group rather
// than a list.
struct Evaluated {
  Series series;
  bool scalar = false;
};

// Whether a function node got the number of inputs it takes; an error
// naming the function otherwise.
inline Status want_inputs(const ExprNode& n, const std::vector<Evaluated>& in, size_t want) {
  if (in.size() == want) return Status();
  return BrumoErr::Err("'" + n.name + "' takes " + std::to_string(want) + " inputs, got " + std::to_string(in.size()));
}

// One expression without selectors over a table.
Result<Evaluated> eval_expr(const Expr& expr, const DataFrame& df);

// Functions of evaluated inputs. `df` is the table (or group) evaluated.
using FunctionImpl = Result<Evaluated> (*)(const ExprNode& node, std::vector<Evaluated>& inputs,
                                           const DataFrame& df);
FunctionImpl find_function(std::string_view name);
FunctionImpl find_list_function(std::string_view name);
FunctionImpl find_temporal_function(std::string_view name);

// An aggregation of a whole column into a one-row array, or
// NotYetImplemented for a name without one.
Result<std::shared_ptr<arrow::Array>> aggregate(std::string_view name, const Series& input, const ExprOptions& options);

// expr.over(partition_by): the expression per partition, put back in row order.
Result<Evaluated> eval_window(const ExprNode& node, const DataFrame& df);

// Per group of a grouped table, the expression over the group's rows: one
// value per group when it aggregates, else a list per group.
struct GroupedFrame;
Result<Series> eval_per_group(const Expr& expr, const GroupedFrame& groups);

// The same for the common aggregations of numbers, in one pass over the
// grouped rows; nullopt for an expression it does not cover.
Result<std::optional<Series>> fast_group_agg(const Expr& expr, const GroupedFrame& groups);

// Options by key, with a fallback when absent or of another kind.
bool option_bool(const ExprOptions& options, std::string_view key, bool fallback);
int64_t option_i64(const ExprOptions& options, std::string_view key, int64_t fallback);
double option_f64(const ExprOptions& options, std::string_view key, double fallback);
std::string option_str(const ExprOptions& options, std::string_view key, std::string fallback);

// The column as one contiguous array.
Result<std::shared_ptr<arrow::Array>> one_array(const Series& series);
// A kernel's array or chunked-array output as one array.
Result<std::shared_ptr<arrow::Array>> datum_array(const arrow::Datum& datum);
// A one-row series of a scalar.
Result<Series> scalar_series(std::string name, const std::shared_ptr<arrow::Scalar>& scalar);
// The series repeated or checked to `length` rows.
Result<Series> broadcast_to(const Evaluated& value, int64_t length);
// Symbols as utf8 texts; other series unchanged.
Result<Series> decode_symbols(const Series& series);
// utf8 texts as symbols over the shared set.
Result<Series> encode_symbols(const Series& series);
// Every chunk's arrays concatenated, with one type.
Result<std::shared_ptr<arrow::Array>> concat_arrays(const std::vector<std::shared_ptr<arrow::Array>>& arrays,
                                                    const std::shared_ptr<arrow::DataType>& type);
// The type of the first part not of the null type; `fallback` when all are.
std::shared_ptr<arrow::DataType> first_real_type(const std::vector<std::shared_ptr<arrow::Array>>& parts,
                                                 const std::shared_ptr<arrow::DataType>& fallback);
// A list array of per-row value arrays; a null row where valid is false.
Result<std::shared_ptr<arrow::Array>> make_list(const std::vector<std::shared_ptr<arrow::Array>>& rows,
                                                const std::vector<bool>& valid,
                                                const std::shared_ptr<arrow::DataType>& value_type);
// The rows [start, start + count) of `height` rows that a slice keeps: a
// negative offset counts from the end, the window is clipped to the rows,
// and an absent length runs to the end.
std::pair<int64_t, int64_t> slice_bounds(int64_t height, int64_t offset, std::optional<int64_t> length);

// The element type of a sum: 32- and 64-bit numbers keep theirs,
// booleans count as u32, narrower integers widen to i64.
std::shared_ptr<arrow::DataType> sum_type(const std::shared_ptr<arrow::DataType>& t);

// The error for a column name the table lacks.
BrumoErr missing_column(const std::string& name, const std::vector<std::string>& names);

// Whether the expression's value on a group's rows is its value on the
// whole table restricted to those rows.
bool element_wise(const Expr& e);

}  // namespace brumo::frame
