// unpivot: columns of a table turned into (variable, value) rows, block by
// block, with the kept columns repeated for every block.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>

#include "builtins/tables/shape.h"
#include "frame/column/column_schema.h"
#include "frame/column/compute.h"
#include "frame/column/dataframe.h"
#include "frame/column/view_columns.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

BrumoErr arrow_err(const arrow::Status& status) { return BrumoErr::Err(status.ToString()); }

// Booleans count as numbers here, so a bool column next to an i64 one unpivots to i64, with true
// as 1 and false as 0.
bool numeric(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) || type.id() == arrow::Type::BOOL;
}

// The one type every unpivoted column can take: their own when they agree;
// for numbers of several kinds f64 when a float is among them, else i64.
Result<std::shared_ptr<arrow::DataType>> common_type(const std::vector<frame::Series>& columns) {
  // Needs at least one column; unpivot calls this only when there is something to turn.
  std::shared_ptr<arrow::DataType> common = columns.front().type();
  // Both flags are settled over all columns before a type is chosen. For i32, i64 and f64 the
  // first mismatch is between two integer types, yet the answer must be f64.
  bool all_numeric = true, any_float = false;
  for (const auto& c : columns) {
    all_numeric = all_numeric && numeric(*c.type());
    any_float = any_float || arrow::is_floating(c.type()->id());
  }
  // Columns that all share a type leave this loop without a choice and keep it, so text stays text
  // and bool stays bool. At the first column that differs, either the numeric rule decides or the
  // error names that column and the first one.
  for (const auto& c : columns) {
    if (c.type()->Equals(*common)) continue;
    if (!all_numeric)
      return BrumoErr::Err("unable to unpivot: columns '" + columns.front().name() + "' (" +
                           frame::column_type_name(*common) + ") and '" + c.name() + "' (" +
                           frame::column_type_name(*c.type()) + ") have no common type");
    return any_float ? arrow::float64() : arrow::int64();
  }
  return common;
}

Result<std::shared_ptr<arrow::Array>> repeated_text(const std::string& text, int64_t n) {
  arrow::StringBuilder builder;
  for (int64_t i = 0; i < n; ++i)
    if (auto st = builder.Append(text); !st.ok()) return arrow_err(st);
  std::shared_ptr<arrow::Array> out;
  if (auto st = builder.Finish(&out); !st.ok()) return arrow_err(st);
  return out;
}

}  // namespace

// The result has the table's height times the number of turned columns as its rows. With id 1 2
// kept and a 3 4 and b 5 6 turned, id is 1 2 1 2, variable is a a b b and value is 3 4 5 6.
Result<OmbraObj> unpivot(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame, ArgType::Syms, ArgType::Syms}));
  BRUMO_TRY(frame::ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(const frame::DataFrame df, frame::without_views(args[0].get<Kind::DataFrame>()));
  BRUMO_ASSIGN_OR_RETURN(auto index_views, args[1].to_str_list());
  BRUMO_ASSIGN_OR_RETURN(auto on_views, args[2].to_str_list());
  const std::vector<std::string> index(index_views.begin(), index_views.end());
  std::vector<std::string> on(on_views.begin(), on_views.end());
  // No columns named: every column that is not kept.
  if (on.empty())
    for (const auto& name : df.column_names())
      if (std::find(index.begin(), index.end(), name) == index.end()) on.push_back(name);

  const auto column = [&](const std::string& name) -> Result<frame::Series> {
    auto c = df.column(name);
    if (!c) return BrumoErr::Err("unable to unpivot: column '" + name + "' not found");
    return *c;
  };
  std::vector<frame::Series> kept, turned;
  for (const auto& name : index) {
    BRUMO_ASSIGN_OR_RETURN(auto c, column(name));
    kept.push_back(std::move(c));
  }
  for (const auto& name : on) {
    BRUMO_ASSIGN_OR_RETURN(auto c, column(name));
    turned.push_back(std::move(c));
  }

  std::vector<arrow::ArrayVector> kept_chunks(kept.size());
  arrow::ArrayVector variable_chunks, value_chunks;
  // Stays the null type when no column is left to turn; the result then has the same columns but
  // no rows.
  std::shared_ptr<arrow::DataType> value_type = arrow::null();
  if (!turned.empty()) {
    BRUMO_ASSIGN_OR_RETURN(value_type, common_type(turned));
  }
  for (const auto& block : turned) {
    // Only the pointers to the chunks are repeated, once per turned column, so the kept data is
    // shared and not copied. The kept, variable and value chunks are all added in this one loop,
    // which keeps their rows aligned.
    for (size_t k = 0; k < kept.size(); ++k)
      for (const auto& chunk : kept[k].data()->chunks()) kept_chunks[k].push_back(chunk);
    BRUMO_ASSIGN_OR_RETURN(auto names, repeated_text(block.name(), block.length()));
    variable_chunks.push_back(names);
    // The default cast options are the checked ones: a number the common type cannot hold, such as
    // an unsigned value above the i64 range, gives an error instead of wrapping.
    auto values = arrow::compute::Cast(arrow::Datum(block.data()), value_type);
    if (!values.ok()) return arrow_err(values.status());
    for (const auto& chunk : values->chunked_array()->chunks()) value_chunks.push_back(chunk);
  }
  std::vector<frame::Series> columns;
  for (size_t k = 0; k < kept.size(); ++k) {
    // The type is passed along because the chunk list is empty when nothing was turned.
    auto data = arrow::ChunkedArray::Make(kept_chunks[k], kept[k].type());
    if (!data.ok()) return arrow_err(data.status());
    columns.emplace_back(kept[k].name(), *data);
  }
  auto variable = arrow::ChunkedArray::Make(variable_chunks, arrow::utf8());
  auto value = arrow::ChunkedArray::Make(value_chunks, value_type);
  if (!variable.ok()) return arrow_err(variable.status());
  if (!value.ok()) return arrow_err(value.status());
  columns.emplace_back("variable", *variable);
  columns.emplace_back("value", *value);
  auto out = frame::DataFrame::from_columns(columns);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::data_frame(std::move(*out));
}

}  // namespace brumo::tables
