/*
 * Built-ins that read a table's layout or rearrange whole columns. The functions check their
 * argument types first, and the unconditional get calls after that rely on the check having
 * passed. Those that build a table gather its columns as a list of series and pass it to
 * frame_value, where DataFrame::from_columns can still refuse the set. Failures of the table layer
 * go through engine_err, which keeps their text but makes them plain Err values.
 */
#include "builtins/tables/shape.h"

#include <arrow/api.h>

#include <algorithm>

#include "frame/column/column_schema.h"
#include "frame/column/dataframe.h"
#include "frame/expr/lazy_frame.h"
#include "frame/symbols/symbols.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

// An error of the table layer as the plain Err its text makes.
BrumoErr engine_err(const BrumoErr& err) { return BrumoErr::Err(err.message()); }

// Copies the text into strings of its own, so the list does not depend on the argument and
// xreorder can append further names to it.
Result<std::vector<std::string>> names_of(const OmbraObj& columns) {
  BRUMO_ASSIGN_OR_RETURN(auto views, columns.to_str_list());
  return std::vector<std::string>(views.begin(), views.end());
}

Result<frame::Series> text_column(std::string name, const std::vector<std::string>& values) {
  arrow::StringBuilder builder;
  for (const auto& v : values)
    if (auto st = builder.Append(v); !st.ok()) return BrumoErr::Err(st.ToString());
  std::shared_ptr<arrow::Array> array;
  if (auto st = builder.Finish(&array); !st.ok()) return BrumoErr::Err(st.ToString());
  return frame::Series(std::move(name), array);
}

Result<OmbraObj> frame_value(const std::vector<frame::Series>& columns) {
  auto df = frame::DataFrame::from_columns(columns);
  if (!df.ok()) return engine_err(df.error());
  return OmbraObj::data_frame(std::move(*df));
}

}  // namespace

Result<OmbraObj> cols(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame}));
  const auto& df = args[0].get<Kind::DataFrame>();
  auto names = frame::symbol_series("", df.column_names());
  if (!names.ok()) return engine_err(names.error());
  return OmbraObj::series(std::move(*names));
}

Result<OmbraObj> schema(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame}));
  const auto& df = args[0].get<Kind::DataFrame>();
  // The three lists grow together, one entry per column, so row i of the result describes column
  // i. A table without columns gives three empty columns rather than an error.
  std::vector<std::string> names, types, flags;
  for (const auto& column : df.columns()) {
    names.push_back(column.name());
    types.push_back(frame::column_type_name(*column.type()));
    flags.push_back(frame::column_order(column));
  }
  BRUMO_ASSIGN_OR_RETURN(auto name_column, text_column("column", names));
  BRUMO_ASSIGN_OR_RETURN(auto type_column, text_column("datatype", types));
  BRUMO_ASSIGN_OR_RETURN(auto flag_column, text_column("flag", flags));
  return frame_value({name_column, type_column, flag_column});
}

// Each key becomes a column name and its series the column, in the order the dictionary is walked.
// A dictionary of a: 1 2 and b: 3 4 gives a table of two rows with columns a and b. A value that
// is not a series, a single number for example, ends the call with an error.
Result<OmbraObj> flip(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Dict}));
  std::vector<frame::Series> columns;
  for (const auto& [key, value] : args[0].get<Kind::Dict>()) {
    const auto* series = value.get_if<Kind::Series>();
    if (series == nullptr) return BrumoErr::EvalErr("Expected series, got " + type_name(value));
    columns.push_back(series->rename(key));
  }
  // Series of different lengths make no table: the length error names the
  // first column's height and the offending one's.
  return frame_value(columns);
}

Result<OmbraObj> collect(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::LazyFrame}));
  auto df = args[0].get<Kind::LazyFrame>().collect();
  if (!df.ok()) return engine_err(df.error());
  return OmbraObj::data_frame(std::move(*df));
}

Result<OmbraObj> hstack(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame, ArgType::DataFrameSeries}));
  const auto& df = args[0].get<Kind::DataFrame>();
  std::vector<frame::Series> added;
  if (const auto* series = args[1].get_if<Kind::Series>())
    added.push_back(*series);
  else
    added = args[1].get<Kind::DataFrame>().columns();
  // A copy of the column list, which grows in the loop while df keeps the original width and
  // height for the checks.
  std::vector<frame::Series> columns = df.columns();
  for (const auto& column : added) {
    // The search covers the columns added so far as well as those of the first table, so a
    // repeated name among the added ones is caught too.
    const bool taken = std::any_of(columns.begin(), columns.end(),
                                   [&](const frame::Series& c) { return c.name() == column.name(); });
    if (taken) return BrumoErr::Err("unable to hstack: column '" + column.name() + "' is already present");
    // A table without columns has no height to match, so any length is accepted for it here. The
    // added columns must then still agree with one another, which from_columns checks.
    if (df.width() > 0 && column.length() != df.height())
      return BrumoErr::Err("unable to hstack: column '" + column.name() + "' has " + std::to_string(column.length()) +
                           " rows, the table " + std::to_string(df.height()));
    columns.push_back(column);
  }
  return frame_value(columns);
}

Result<OmbraObj> xrename(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Syms, ArgType::DataFrameSeries}));
  if (const auto* series = args[1].get_if<Kind::Series>()) {
    const auto* name = args[0].get_if<Kind::Symbol>();
    // Renaming a lone series takes exactly one symbol; a list of names is refused even if it holds
    // just one.
    if (name == nullptr) return BrumoErr::UnsupportedBinaryOpErr("xrename", type_name(args[0]), type_name(args[1]));
    return OmbraObj::series(series->rename(*name));
  }
  const auto& df = args[1].get<Kind::DataFrame>();
  BRUMO_ASSIGN_OR_RETURN(auto names, names_of(args[0]));
  // Fewer names than columns is allowed: they replace names from the left and the rest stay. Names
  // x y on columns a b c give x y c.
  if (names.size() > static_cast<size_t>(df.width()))
    return BrumoErr::Err("unable to rename: " + std::to_string(names.size()) + " names for " +
                         std::to_string(df.width()) + " columns");
  std::vector<frame::Series> columns = df.columns();
  for (size_t i = 0; i < names.size(); ++i) columns[i] = columns[i].rename(names[i]);
  // Duplicates are looked for only after every rename is done, so names can be swapped: b a on
  // columns a b passes, though b is briefly present twice. Each pair is compared once, which also
  // finds a new name that equals one of the columns left alone.
  for (size_t i = 0; i < columns.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (columns[i].name() == columns[j].name())
        return BrumoErr::Err("unable to rename: column '" + columns[i].name() + "' would appear twice");
  return frame_value(columns);
}

// The named columns come first, in the order given, followed by the others in their present order.
// Naming c on a table a b c gives c a b.
Result<OmbraObj> xreorder(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Syms, ArgType::DataFrame}));
  const auto& df = args[1].get<Kind::DataFrame>();
  BRUMO_ASSIGN_OR_RETURN(auto order, names_of(args[0]));
  // Taken before the missing names are appended, so that the check for repeats below covers just
  // what the caller wrote.
  const size_t given = order.size();
  for (const auto& name : df.column_names())
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  std::vector<frame::Series> columns;
  for (size_t i = 0; i < order.size(); ++i) {
    // Looks for the name among the entries before i; finding one there means a repeat. An unknown
    // name fails at its first appearance with the 'not found' error, so this message is only
    // reached for columns that exist.
    if (i < given && std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i), order[i]) !=
                         order.begin() + static_cast<std::ptrdiff_t>(i))
      return BrumoErr::Err("unable to reorder: column '" + order[i] + "' is listed twice");
    auto column = df.column(order[i]);
    if (!column) return BrumoErr::Err("unable to reorder: column '" + order[i] + "' not found");
    columns.push_back(*column);
  }
  return frame_value(columns);
}

}  // namespace brumo::tables
