// extend and vstack: the rows of one table after those of another, and
// explode: list columns turned into rows.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "builtins/tables/shape.h"
#include "frame/column/column_schema.h"
#include "frame/column/compute.h"
#include "frame/column/dataframe.h"
#include "frame/column/view_columns.h"
#include "frame/symbols/symbols.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

BrumoErr arrow_err(const arrow::Status& status) { return BrumoErr::Err(status.ToString()); }

// Both tables' columns, position by position, with symbol columns put on
// the shared categories so that their codes agree. The tables must agree
// in width, names and element types.
Result<std::pair<std::vector<frame::Series>, std::vector<frame::Series>>> matching_columns(
    const frame::DataFrame& top, const frame::DataFrame& bottom, const char* op) {
  if (top.width() != bottom.width())
    return BrumoErr::Err(std::string("unable to ") + op + ": the tables have " + std::to_string(top.width()) +
                         " and " + std::to_string(bottom.width()) + " columns");
  // Working copies: unifying the symbols replaces entries in these lists and not in the tables
  // passed in.
  auto upper = top.columns(), lower = bottom.columns();
  for (size_t i = 0; i < upper.size(); ++i) {
    // Names are compared by position, so the same columns in another order do not match: a b above
    // b a already fails at the first column.
    if (upper[i].name() != lower[i].name())
      return BrumoErr::Err(std::string("unable to ") + op + ": column '" + lower[i].name() + "' stands where '" +
                           upper[i].name() + "' is");
    // Has to come before the type comparison and the joining of chunks, since a dictionary code
    // means something only together with its dictionary. When just one side is a dictionary
    // nothing is converted, and the type check below refuses the pair.
    if (upper[i].type()->id() == arrow::Type::DICTIONARY && lower[i].type()->id() == arrow::Type::DICTIONARY) {
      BRUMO_ASSIGN_OR_RETURN(upper[i], frame::unify_symbols(upper[i]));
      BRUMO_ASSIGN_OR_RETURN(lower[i], frame::unify_symbols(lower[i]));
    }
    if (!upper[i].type()->Equals(*lower[i].type()))
      return BrumoErr::Err(std::string("unable to ") + op + ": column '" + upper[i].name() + "' is " +
                           frame::column_type_name(*upper[i].type()) + " above and " +
                           frame::column_type_name(*lower[i].type()) + " below");
  }
  return std::make_pair(std::move(upper), std::move(lower));
}

// `contiguous`: each column's values copied into one block (extend);
// otherwise the blocks of both are kept as they are (vstack).
Result<OmbraObj> stack(const frame::DataFrame& top, const frame::DataFrame& bottom, const char* op,
                       bool contiguous) {
  BRUMO_ASSIGN_OR_RETURN(auto pair, matching_columns(top, bottom, op));
  auto& [upper, lower] = pair;
  std::vector<frame::Series> columns;
  for (size_t i = 0; i < upper.size(); ++i) {
    // The upper chunks go in first and the lower ones after them; this order is the row order of
    // the result, in both modes.
    arrow::ArrayVector chunks = upper[i].data()->chunks();
    for (const auto& chunk : lower[i].data()->chunks()) chunks.push_back(chunk);
    std::shared_ptr<arrow::ChunkedArray> data;
    if (contiguous) {
      // Concatenate refuses an empty list of arrays, so a column without any chunks gets an empty
      // array of its own type instead.
      auto joined = chunks.empty() ? arrow::MakeEmptyArray(upper[i].type()) : arrow::Concatenate(chunks);
      if (!joined.ok()) return arrow_err(joined.status());
      data = std::make_shared<arrow::ChunkedArray>(*joined);
    } else {
      // With the type given, Make also accepts an empty chunk list, which has no chunk to take a
      // type from.
      auto made = arrow::ChunkedArray::Make(std::move(chunks), upper[i].type());
      if (!made.ok()) return arrow_err(made.status());
      data = *made;
    }
    columns.emplace_back(upper[i].name(), data);
  }
  auto df = frame::DataFrame::from_columns(columns);
  if (!df.ok()) return BrumoErr::Err(df.error().message());
  return OmbraObj::data_frame(std::move(*df));
}

// Positions into a list column's flattened values, one per output row: a
// row's elements in order, or one missing position for an empty or
// missing list. `counts` receives the rows each input row gives.
template <typename ListArray>
void list_positions(const ListArray& lists, arrow::Int64Builder& positions, std::vector<int64_t>& counts) {
  // For the lists (5 6), empty, missing, (7) with offsets 0 2 2 2 3, the positions are 0 1 null
  // null 2 and the counts 2 1 1 1.
  for (int64_t r = 0; r < lists.length(); ++r) {
    // A missing list is treated as length 0 whatever its offsets say, because Arrow lets a null
    // slot span values that are not meant to be read.
    const int64_t start = lists.value_offset(r), length = lists.IsNull(r) ? 0 : lists.value_length(r);
    if (length == 0) {
      (void)positions.AppendNull();
      counts.push_back(1);
      continue;
    }
    for (int64_t k = 0; k < length; ++k) (void)positions.Append(start + k);
    counts.push_back(length);
  }
}

// The values of one list column after exploding, and how many of them each input row gave. The
// counts add up to the length of the values; explode relies on this to line up the repeated
// columns.
struct Exploded {
  std::shared_ptr<arrow::Array> values;
  std::vector<int64_t> counts;
};

// Turns one list column into flat values by collecting positions and then taking them from the
// child array. The chunks are combined first so that all offsets refer to a single child array.
Result<Exploded> explode_column(const frame::Series& column) {
  BRUMO_ASSIGN_OR_RETURN(frame::Series plain, frame::without_views(column));
  auto combined = plain.combined();
  if (!combined.ok()) return BrumoErr::Err(combined.error().message());
  const auto& array = **combined;
  arrow::Int64Builder positions;
  Exploded out;
  std::shared_ptr<arrow::Array> flat;
  if (array.type_id() == arrow::Type::LIST) {
    const auto& lists = static_cast<const arrow::ListArray&>(array);
    list_positions(lists, positions, out.counts);
    // This is the whole child array, not cut down to a slice, and value_offset counts into exactly
    // that. A flattened copy would leave out the values under missing lists and shift the
    // positions.
    flat = lists.values();
  } else if (array.type_id() == arrow::Type::LARGE_LIST) {
    const auto& lists = static_cast<const arrow::LargeListArray&>(array);
    list_positions(lists, positions, out.counts);
    flat = lists.values();
  } else {
    return BrumoErr::Err("unable to explode: column '" + column.name() + "' is " +
                         frame::column_type_name(*column.type()) + ", not a list");
  }
  std::shared_ptr<arrow::Array> indices;
  if (auto st = positions.Finish(&indices); !st.ok()) return arrow_err(st);
  // Take gives a null for a null index, which is how an empty or missing list becomes one row with
  // a missing value.
  auto taken = arrow::compute::Take(flat, indices);
  if (!taken.ok()) return arrow_err(taken.status());
  out.values = taken->make_array();
  return out;
}

}  // namespace

Result<OmbraObj> extend(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame, ArgType::DataFrame}));
  return stack(args[0].get<Kind::DataFrame>(), args[1].get<Kind::DataFrame>(), "extend", true);
}

Result<OmbraObj> vstack(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame, ArgType::DataFrame}));
  const auto& top = args[0].get<Kind::DataFrame>();
  // A table with no columns and no rows can be the start of a stack: the second table is returned
  // as it is. Without this line the width check in matching_columns would refuse any second table
  // that has columns.
  if (top.width() == 0 && top.height() == 0) return args[1];
  return stack(top, args[1].get<Kind::DataFrame>(), "vstack", false);
}

Result<OmbraObj> explode(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame, ArgType::Syms}));
  // Comes ahead of all Take calls, those in explode_column included.
  BRUMO_TRY(frame::ensure_compute());
  const auto& df = args[0].get<Kind::DataFrame>();
  BRUMO_ASSIGN_OR_RETURN(auto views, args[1].to_str_list());
  std::vector<std::string> names(views.begin(), views.end());
  std::vector<std::shared_ptr<arrow::Array>> exploded(names.size());
  std::vector<int64_t> counts;
  for (size_t i = 0; i < names.size(); ++i) {
    auto column = df.column(names[i]);
    if (!column) return BrumoErr::Err("unable to explode: column '" + names[i] + "' not found");
    BRUMO_ASSIGN_OR_RETURN(auto one, explode_column(*column));
    // Counts are compared row by row and not by their total: 2 1 and 1 2 both make three rows, but
    // would pair elements of different input rows. An empty or missing list counts as 1, so it
    // agrees with a list of one element.
    if (i > 0 && one.counts != counts)
      return BrumoErr::Err("unable to explode: the lists of '" + names[0] + "' and '" + names[i] +
                           "' differ in length");
    counts = std::move(one.counts);
    exploded[i] = std::move(one.values);
  }
  // Every other column repeats each row as often as its lists give rows.
  arrow::Int64Builder rows;
  // Builds the input row number for every output row; counts 2 1 give 0 0 1, so row 0 is repeated
  // and row 1 is kept once.
  for (size_t r = 0; r < counts.size(); ++r)
    for (int64_t k = 0; k < counts[r]; ++k) (void)rows.Append(static_cast<int64_t>(r));
  std::shared_ptr<arrow::Array> row_indices;
  if (auto st = rows.Finish(&row_indices); !st.ok()) return arrow_err(st);
  std::vector<frame::Series> columns;
  // Walking the table's own columns keeps their order in the result, whatever order the names to
  // explode were given in.
  for (const auto& column : df.columns()) {
    auto at = std::find(names.begin(), names.end(), column.name());
    if (at != names.end()) {
      columns.emplace_back(column.name(), exploded[static_cast<size_t>(at - names.begin())]);
      continue;
    }
    BRUMO_ASSIGN_OR_RETURN(auto data, frame::without_views(column.data()));
    // The same row numbers serve all remaining columns, so their lengths equal those of the
    // exploded values. The input is chunked, so the result is read back as a chunked array.
    auto taken = arrow::compute::Take(data, row_indices);
    if (!taken.ok()) return arrow_err(taken.status());
    columns.emplace_back(column.name(), taken->chunked_array());
  }
  auto out = frame::DataFrame::from_columns(columns);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::data_frame(std::move(*out));
}

}  // namespace brumo::tables
