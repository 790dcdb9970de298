// pivot: the distinct values of some columns turned into new columns,
// each cell the aggregate of a values column over the rows of its index
// and on combination. Result rows follow the first appearance of each
// index combination; new columns follow the first appearance of each on
// combination.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "builtins/tables/shape.h"
#include "frame/column/compute.h"
#include "frame/column/dataframe.h"
#include "frame/column/view_columns.h"
#include "frame/kernels/row_groups.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

namespace cp = arrow::compute;

BrumoErr arrow_err(const arrow::Status& status) { return BrumoErr::Err(status.ToString()); }

enum class Agg { Min, Max, First, Last, Sum, Mean, Median, Len, Single };

// The match is exact and case-sensitive. Both "len" and "count" lead to Len. A name outside the
// table gives nullopt, which pivot turns into its error message.
std::optional<Agg> agg_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Agg> kNames[] = {
      {"min", Agg::Min},   {"max", Agg::Max},   {"first", Agg::First},     {"last", Agg::Last},  {"sum", Agg::Sum},
      {"mean", Agg::Mean}, {"median", Agg::Median}, {"len", Agg::Len}, {"count", Agg::Len}, {"", Agg::Single},
  };
  for (const auto& [text, agg] : kNames)
    if (text == name) return agg;
  return std::nullopt;
}

// Columns come back in the order of the names, and a repeated name yields its column again. The
// first missing name ends the lookup with an error, so a result always has one column per name.
Result<std::vector<frame::Series>> columns_named(const frame::DataFrame& df, const std::vector<std::string>& names) {
  std::vector<frame::Series> out;
  for (const auto& name : names) {
    auto c = df.column(name);
    if (!c) return BrumoErr::Err("unable to pivot: column '" + name + "' not found");
    out.push_back(*c);
  }
  return out;
}

// The rows of one cell of the table.
struct Cell {
  // The result row the cell fills. It must stay below the index_count given to pivot_column, which
  // uses it to address its slots unchecked.
  uint32_t index_id;
  // The on combination, and so the new column the cell belongs to. pivot_frame sorts cells into
  // buckets by it.
  uint32_t on_id;
  // Borrowed from the row number array that pivot_frame holds, so a Cell must not outlive that
  // array. The entries are row numbers of the whole table, not of the cell.
  const int64_t* rows;
  // Must be at least 1: chosen_row reads rows[0] and rows[count - 1] without a check.
  int64_t count;
};

// A column's values in a comparable form: integer-like as i64, floats as
// f64, texts as texts.
struct Comparable {
  std::shared_ptr<arrow::Array> array;
  enum class Form { Int, Float, Text } form;

  // Picks one of three forms by type and casts the whole column once, so less needs only three
  // comparisons. Booleans become 0 and 1. The cast is Arrow's checked one: an unsigned value above
  // the int64 range gives an error instead of a wrong order. Types outside the three groups,
  // dictionary columns among them, are refused.
  static Result<Comparable> of(const std::shared_ptr<arrow::Array>& values) {
    const auto id = values->type_id();
    Comparable c;
    std::shared_ptr<arrow::DataType> target;
    if (arrow::is_floating(id)) {
      c.form = Form::Float, target = arrow::float64();
    } else if (arrow::is_string(id)) {
      c.form = Form::Text, target = arrow::utf8();
    } else if (arrow::is_integer(id) || arrow::is_temporal(id) || id == arrow::Type::BOOL) {
      c.form = Form::Int, target = arrow::int64();
    } else {
      return BrumoErr::Err("unable to pivot: values of type " + values->type()->ToString() + " have no order");
    }
    auto cast = cp::Cast(arrow::Datum(values), target);
    if (!cast.ok()) return arrow_err(cast.status());
    c.array = cast->make_array();
    return c;
  }

  // Looks at the raw slot without asking whether it is null, so the caller must skip nulls first,
  // as chosen_row does.
  bool is_nan(int64_t i) const {
    return form == Form::Float && std::isnan(static_cast<const arrow::DoubleArray&>(*array).Value(i));
  }
  // A strict order: equal values are not less either way, which chosen_row relies on for ties.
  // Texts compare byte by byte, so "Z" sorts before "a". Null slots are not recognised here.
  bool less(int64_t a, int64_t b) const {
    switch (form) {
      case Form::Int: {
        const auto& v = static_cast<const arrow::Int64Array&>(*array);
        return v.Value(a) < v.Value(b);
      }
      case Form::Float: {
        const auto& v = static_cast<const arrow::DoubleArray&>(*array);
        return v.Value(a) < v.Value(b);
      }
      case Form::Text: {
        const auto& v = static_cast<const arrow::StringArray&>(*array);
        return v.GetView(a) < v.GetView(b);
      }
    }
    return false;
  }
};

// The row a cell's value is taken from (min, max, first, last, single),
// or -1 for none: min and max skip nulls, and a NaN among the values wins.
Result<int64_t> chosen_row(const Cell& cell, Agg agg, const arrow::Array& values, const Comparable* order) {
  // First, Last and Single go by position alone, so they may pick a row whose value is null, and
  // the cell then shows null. They return before the loop, which is why order may be a null
  // pointer for them but not for Min and Max.
  switch (agg) {
    case Agg::First: return cell.rows[0];
    case Agg::Last: return cell.rows[cell.count - 1];
    case Agg::Single:
      if (cell.count > 1) return BrumoErr::Err("unable to pivot: a cell has several values; name an aggregation");
      return cell.rows[0];
    default: break;
  }
  // Stays -1 when every value of the cell is null; pivot_column turns that into a null.
  int64_t best = -1;
  for (int64_t k = 0; k < cell.count; ++k) {
    const int64_t r = cell.rows[k];
    if (values.IsNull(r)) continue;
    // A NaN compares false with everything, so without this return the answer would depend on row
    // order: 1, NaN would keep the 1 while NaN, 1 would keep the NaN.
    if (order->is_nan(r)) return r;
    // Only a strictly better value replaces the best, so the earliest row wins a tie. For Min over
    // the values 3, null, 1, 1 in rows 4 to 7, best goes from 4 to 6 and stays there.
    if (best < 0 || (agg == Agg::Min ? order->less(r, best) : order->less(best, r))) best = r;
  }
  return best;
}

// One new column: a value per index combination, null where the cell has
// no rows.
Result<std::shared_ptr<arrow::Array>> pivot_column(const std::vector<const Cell*>& cells, uint32_t index_count,
                                                   Agg agg, const std::shared_ptr<arrow::Array>& values,
                                                   const Comparable* order, const std::shared_ptr<arrow::Array>& numbers) {
  if (agg == Agg::Len) {
    arrow::UInt32Builder out;
    // The count takes in rows whose value is null, since it comes from the cell and not from the
    // values. -1 marks an index combination with no rows here, which becomes null rather than 0.
    std::vector<int64_t> counts(index_count, -1);
    for (const Cell* cell : cells) counts[cell->index_id] = cell->count;
    for (int64_t c : counts) (void)(c < 0 ? out.AppendNull() : out.Append(static_cast<uint32_t>(c)));
    std::shared_ptr<arrow::Array> array;
    if (auto st = out.Finish(&array); !st.ok()) return arrow_err(st);
    return array;
  }
  if (agg == Agg::Sum || agg == Agg::Mean || agg == Agg::Median) {
    // This must agree with the cast made in pivot_frame: int64 for the sum of a non-floating
    // column, float64 for everything else. The static casts below rest on it.
    const bool whole = agg == Agg::Sum && numbers->type_id() == arrow::Type::INT64;
    // An empty optional becomes null in the output. A slot stays empty if no cell fills it, or if
    // a mean or median finds only nulls.
    std::vector<std::optional<double>> reals(index_count);
    std::vector<std::optional<int64_t>> ints(index_count);
    for (const Cell* cell : cells) {
      std::vector<double> seen;
      // Unsigned, because signed overflow is undefined in C++. Adding 1 to the largest int64 value
      // wraps to the smallest one after the cast back.
      uint64_t total = 0;
      for (int64_t k = 0; k < cell->count; ++k) {
        const int64_t r = cell->rows[k];
        if (numbers->IsNull(r)) continue;
        if (whole)
          total += static_cast<uint64_t>(static_cast<const arrow::Int64Array&>(*numbers).Value(r));
        else
          seen.push_back(static_cast<const arrow::DoubleArray&>(*numbers).Value(r));
      }
      if (whole) {
        ints[cell->index_id] = static_cast<int64_t>(total);  // wraps as the language's integers do
      } else if (agg == Agg::Sum) {
        // Starting from 0 means a cell holding only nulls sums to 0, as in the integer branch,
        // while a missing cell stays null.
        double s = 0;
        for (double x : seen) s += x;
        reals[cell->index_id] = s;
      } else if (!seen.empty()) {
        if (agg == Agg::Mean) {
          double s = 0;
          for (double x : seen) s += x;
          reals[cell->index_id] = s / static_cast<double>(seen.size());
        } else {
          std::sort(seen.begin(), seen.end());
          // With four values 1, 2, 4, 9, m is 2 and the result is (2 + 4) / 2 = 3. With three
          // values 1, 2, 4, m is 1 and the result is the middle value 2.
          const size_t m = seen.size() / 2;
          reals[cell->index_id] = seen.size() % 2 ? seen[m] : (seen[m - 1] + seen[m]) / 2;
        }
      }
    }
    std::shared_ptr<arrow::Array> array;
    if (whole) {
      arrow::Int64Builder out;
      for (const auto& v : ints) (void)(v ? out.Append(*v) : out.AppendNull());
      if (auto st = out.Finish(&array); !st.ok()) return arrow_err(st);
    } else {
      arrow::DoubleBuilder out;
      for (const auto& v : reals) (void)(v ? out.Append(*v) : out.AppendNull());
      if (auto st = out.Finish(&array); !st.ok()) return arrow_err(st);
    }
    return array;
  }
  // min, max, first, last, single: the chosen row's value, any type.
  arrow::Int64Builder positions;
  // One slot per index combination; -1 stays where this on combination has no rows.
  std::vector<int64_t> rows(index_count, -1);
  for (const Cell* cell : cells) {
    BRUMO_ASSIGN_OR_RETURN(rows[cell->index_id], chosen_row(*cell, agg, *values, order));
  }
  for (int64_t r : rows) (void)(r < 0 ? positions.AppendNull() : positions.Append(r));
  std::shared_ptr<arrow::Array> indices;
  if (auto st = positions.Finish(&indices); !st.ok()) return arrow_err(st);
  // A null position makes Take emit a null, so missing cells need no case of their own. The output
  // keeps the type of the values column.
  auto taken = cp::Take(values, indices);
  if (!taken.ok()) return arrow_err(taken.status());
  return taken->make_array();
}

// A new column's name part for one on combination: its values' texts
// joined by "_".
Result<std::string> on_text(const std::vector<frame::Series>& on, int64_t row) {
  std::string text;
  for (size_t i = 0; i < on.size(); ++i) {
    // The row is a row number of the table, not the number of an on combination.
    auto scalar = on[i].data()->GetScalar(row);
    if (!scalar.ok()) return arrow_err(scalar.status());
    std::string part = "null";
    if ((*scalar)->is_valid) {
      std::shared_ptr<arrow::Scalar> value = *scalar;
      // A symbol names its column by its own text, not by its dictionary.
      if (value->type->id() == arrow::Type::DICTIONARY) {
        auto decoded = static_cast<const arrow::DictionaryScalar&>(*value).GetEncodedValue();
        if (!decoded.ok()) return arrow_err(decoded.status());
        value = *decoded;
      }
      auto cast = value->CastTo(arrow::utf8());
      // A value that cannot be cast to text falls back on the scalar's own printed form, so a type
      // without such a cast still gets a name.
      part = cast.ok() ? static_cast<const arrow::StringScalar&>(**cast).ToString() : value->ToString();
    }
    text += (i ? "_" : "") + part;
  }
  return text;
}

// The row numbers the groups list, as 64-bit integers.
Result<std::shared_ptr<arrow::Int64Array>> row_numbers(const frame::RowGroups& groups) {
  auto cast = cp::Cast(arrow::Datum(groups.rows->values()), arrow::int64());
  if (!cast.ok()) return arrow_err(cast.status());
  return std::static_pointer_cast<arrow::Int64Array>(cast->make_array());
}

// Groups the rows three times: by index, by on, and by both together, the last giving the cells.
// For rows (a,x), (a,y), (b,x), with ids following first appearance, the index ids are 0, 0, 1 and
// the on ids 0, 1, 0. That makes three cells, two result rows and two new columns, with a null at
// b under y.
Result<OmbraObj> pivot_frame(const frame::DataFrame& df, const std::vector<std::string>& index_names,
                             const std::vector<std::string>& on_names, const std::vector<std::string>& value_names,
                             Agg agg) {
  BRUMO_ASSIGN_OR_RETURN(auto index, columns_named(df, index_names));
  BRUMO_ASSIGN_OR_RETURN(auto on, columns_named(df, on_names));
  BRUMO_ASSIGN_OR_RETURN(auto values, columns_named(df, value_names));
  const int64_t height = df.height();
  BRUMO_ASSIGN_OR_RETURN(auto index_groups, frame::group_rows(index, height));
  BRUMO_ASSIGN_OR_RETURN(auto on_groups, frame::group_rows(on, height));
  std::vector<frame::Series> keys = index;
  keys.insert(keys.end(), on.begin(), on.end());
  BRUMO_ASSIGN_OR_RETURN(auto cell_groups, frame::group_rows(keys, height));

  // Each cell's rows, and which index and on combination it belongs to.
  std::vector<Cell> cells(cell_groups.count);
  const auto& offsets = *cell_groups.rows;
  // Must stay in scope until the last pivot_column call, since the cells point into its buffer.
  BRUMO_ASSIGN_OR_RETURN(auto cell_rows, row_numbers(cell_groups));
  const auto& row_values = *cell_rows;
  for (uint32_t g = 0; g < cell_groups.count; ++g) {
    const int64_t start = offsets.value_offset(g);
    // Any row of the group would do: all of them share one index and one on combination, so the
    // first row's ids hold for the whole cell.
    const int64_t first = row_values.Value(start);
    cells[g] = Cell{index_groups.ids->Value(first), on_groups.ids->Value(first), row_values.raw_values() + start,
                    offsets.value_length(g)};
  }
  // Holds pointers into cells, so cells must not be resized from here on. Within one bucket an
  // index id occurs at most once, because each cell is a distinct pair, and pivot_column therefore
  // fills a slot at most once.
  std::vector<std::vector<const Cell*>> cells_by_on(on_groups.count);
  for (const auto& cell : cells) cells_by_on[cell.on_id].push_back(&cell);

  // The index columns: each combination's first row.
  const auto first_rows = [](const frame::RowGroups& groups) -> Result<std::shared_ptr<arrow::Array>> {
    arrow::Int64Builder firsts;
    BRUMO_ASSIGN_OR_RETURN(auto numbers, row_numbers(groups));
    const auto& rows = *numbers;
    for (uint32_t g = 0; g < groups.count; ++g) (void)firsts.Append(rows.Value(groups.rows->value_offset(g)));
    std::shared_ptr<arrow::Array> out;
    if (auto st = firsts.Finish(&out); !st.ok()) return arrow_err(st);
    return out;
  };
  BRUMO_ASSIGN_OR_RETURN(auto index_rows, first_rows(index_groups));
  BRUMO_ASSIGN_OR_RETURN(auto on_rows, first_rows(on_groups));
  std::vector<frame::Series> out;
  for (const auto& column : index) {
    // Taking one row per combination restores the key values with their original type and name.
    auto taken = cp::Take(column.data(), index_rows);
    if (!taken.ok()) return arrow_err(taken.status());
    out.emplace_back(column.name(), taken->chunked_array());
  }
  const auto& on_first = static_cast<const arrow::Int64Array&>(*on_rows);
  for (const auto& value_column : values) {
    // One contiguous array, so that the table's row numbers address its values directly, without
    // looking for the chunk.
    auto combined = value_column.combined();
    if (!combined.ok()) return BrumoErr::Err(combined.error().message());
    std::optional<Comparable> order;
    // Only min and max compare values. Building the order only for them lets the other
    // aggregations accept columns whose type has none.
    if (agg == Agg::Min || agg == Agg::Max) {
      BRUMO_ASSIGN_OR_RETURN(order, Comparable::of(*combined));
    }
    std::shared_ptr<arrow::Array> numbers;
    if (agg == Agg::Sum || agg == Agg::Mean || agg == Agg::Median) {
      const auto id = (*combined)->type_id();
      // A column of the null type passes: its sum is 0 in each existing cell, its mean and median
      // are null.
      if (!arrow::is_integer(id) && !arrow::is_floating(id) && id != arrow::Type::BOOL && id != arrow::Type::NA)
        return BrumoErr::Err("unable to pivot: cannot sum or average values of type " + (*combined)->type()->ToString());
      // Booleans count as integers here, so their sum is the number of true values as an int64.
      const bool whole = agg == Agg::Sum && !arrow::is_floating(id);
      auto cast = cp::Cast(arrow::Datum(*combined), whole ? arrow::int64() : arrow::float64());
      if (!cast.ok()) return arrow_err(cast.status());
      numbers = cast->make_array();
    }
    // All columns of one values column come before those of the next: values p, q over x, y give
    // p_x, p_y, q_x, q_y.
    for (uint32_t c = 0; c < on_groups.count; ++c) {
      BRUMO_ASSIGN_OR_RETURN(auto name, on_text(on, on_first.Value(c)));
      // With several values columns the on text alone would name one new column per values column
      // alike.
      if (values.size() > 1) name = value_column.name() + "_" + name;
      BRUMO_ASSIGN_OR_RETURN(auto column, pivot_column(cells_by_on[c], index_groups.count, agg, *combined,
                                                       order ? &*order : nullptr, numbers));
      out.emplace_back(std::move(name), column);
    }
  }
  auto frame = frame::DataFrame::from_columns(out);
  if (!frame.ok()) return BrumoErr::Err(frame.error().message());
  return OmbraObj::data_frame(std::move(*frame));
}

}  // namespace

Result<OmbraObj> pivot(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrame, ArgType::Syms, ArgType::Syms, ArgType::Syms, ArgType::Sym}));
  BRUMO_ASSIGN_OR_RETURN(auto index, args[1].to_str_list());
  BRUMO_ASSIGN_OR_RETURN(auto on, args[2].to_str_list());
  BRUMO_ASSIGN_OR_RETURN(auto values, args[3].to_str_list());
  const std::string& agg_name = args[4].get<Kind::Symbol>();
  const auto agg = agg_of(agg_name);
  if (!agg)
    return BrumoErr::Err("Expect 'min', 'max', 'first', 'last', 'sum', 'mean', 'median', 'len', got '" + agg_name + "'");
  // Comes before the grouping and the Arrow casts and takes of pivot_frame; a failure ends the
  // pivot here.
  BRUMO_TRY(frame::ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(const frame::DataFrame df, frame::without_views(args[0].get<Kind::DataFrame>()));
  return pivot_frame(df, {index.begin(), index.end()}, {on.begin(), on.end()}, {values.begin(), values.end()}, *agg);
}

}  // namespace brumo::tables
