/*
 * Turns key columns into group ids, and group ids into contiguous row ranges. group_rows asks
 * shared_group_ids for the ids of a single table; that tries the dense numbering first and goes to
 * the Arrow grouper when the dense path declines. The ids then become one list of row indices per
 * group, from which grouped_frame builds the reordered table and its offsets. On both paths one
 * numbering spans the tables, taken in the order they are given.
 */
#include "frame/kernels/row_groups.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/row/grouper.h>

#include <optional>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/exec/group/group_ids.h"
#include "frame/kernels/float_keys.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

bool is_text_id(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

// The type a key is grouped as: symbols and every text layout as utf8, so
// that dictionaries of different snapshots compare by their texts.
std::shared_ptr<arrow::DataType> key_type(const std::shared_ptr<arrow::DataType>& type) {
  if (is_symbol_type(*type) || is_text_id(type->id())) return arrow::utf8();
  return type;
}

bool is_number(const arrow::DataType& type) { return arrow::is_integer(type.id()) || arrow::is_floating(type.id()); }

// One type for keys that must compare with each other.
Result<std::shared_ptr<arrow::DataType>> common_key_type(const std::vector<std::shared_ptr<arrow::DataType>>& types) {
  std::shared_ptr<arrow::DataType> out;
  for (const auto& t : types) {
    auto k = key_type(t);
    // A column of null type fits any other, so it takes no part in the choice. If every column is
    // such, out is still unset after the loop and the null type itself is returned.
    if (k->id() == arrow::Type::NA) continue;
    if (!out || out->Equals(*k)) {
      out = k;
      continue;
    }
    // Mixed numbers widen straight to 64 bits: int8 with int32 gives int64, int32 with float32
    // gives float64. Equal types were kept as they are just above.
    if (is_number(*out) && is_number(*k)) {
      out = arrow::is_floating(out->id()) || arrow::is_floating(k->id()) ? arrow::float64() : arrow::int64();
      continue;
    }
    return BrumoErr::Err("datatypes of join keys don't match - `" + types[0]->ToString() + "` and `" + t->ToString() +
                         "`");
  }
  return out ? out : arrow::null();
}

// Gives one contiguous array of the agreed type for a key. The cast comes before the chunks are
// joined, so symbols are texts by then and no dictionaries have to be merged.
Result<std::shared_ptr<arrow::Array>> key_array(const Series& key, const std::shared_ptr<arrow::DataType>& type) {
  std::shared_ptr<arrow::ChunkedArray> data = key.data();
  if (!data->type()->Equals(*type)) {
    FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(data, type));
    data = cast.chunked_array();
  }
  // A lone chunk needs no joining, which would only copy it.
  if (data->num_chunks() == 1) return float_keys(data->chunk(0));
  // Concatenate refuses an empty list of arrays, so a column without chunks gets an empty array
  // made for its type.
  if (data->num_chunks() == 0) {
    FRAME_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(type));
    return empty;
  }
  FRAME_ASSIGN_OR_RETURN(auto one, arrow::Concatenate(data->chunks()));
  return float_keys(one);
}

// Feeds one table's keys to the grouper and returns an id per row. The grouper remembers the keys
// it has met between calls, which is why a key repeated in a later table gets the id it had in an
// earlier one.
Result<std::shared_ptr<arrow::UInt32Array>> consume(cp::Grouper& grouper, std::vector<std::shared_ptr<arrow::Array>> keys,
                                                    int64_t height) {
  std::vector<arrow::Datum> values;
  for (auto& k : keys) values.emplace_back(std::move(k));
  cp::ExecBatch batch(std::move(values), height);
  cp::ExecSpan span(batch);
  FRAME_ASSIGN_OR_RETURN(auto ids, grouper.Consume(span));
  if (!ids.is_array()) return BrumoErr::Err("grouping gave no ids");
  return std::static_pointer_cast<arrow::UInt32Array>(ids.make_array());
}

}  // namespace

// When every table holds each key in the same type, the keys of all tables
// are read as one column (their chunks one after another) and numbered by
// the dense group ids, which key by dictionary code, integer range or text
// view; each table gets its part of the ids.
std::optional<Result<std::vector<std::shared_ptr<arrow::UInt32Array>>>> dense_shared_ids(
    const std::vector<std::vector<Series>>& keys_per_table, uint32_t* count) {
  // Needs at least one table; shared_group_ids returns before this call when the list is empty.
  const size_t width = keys_per_table[0].size();
  if (width == 0) return std::nullopt;
  std::vector<Series> joined;
  int64_t total = 0;
  for (const auto& keys : keys_per_table) total += keys.empty() ? 0 : keys[0].length();
  for (size_t k = 0; k < width; ++k) {
    const auto& type = keys_per_table[0][k].type();
    arrow::ChunkedArrayVector parts;
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (const auto& keys : keys_per_table) {
      // Nothing sends the caller to the grouper, which can widen differing types. An error from
      // the numbering further down is different: it is returned as the result and not retried
      // there.
      if (keys.size() != width || !keys[k].type()->Equals(*type)) return std::nullopt;
      for (const auto& chunk : keys[k].data()->chunks()) chunks.push_back(chunk);
    }
    auto column = arrow::ChunkedArray::Make(std::move(chunks), type);
    if (!column.ok()) return std::nullopt;
    joined.emplace_back(keys_per_table[0][k].name(), *column);
  }
  auto ids = dense_group_ids(joined, total);
  if (!ids.ok()) return std::move(ids).error();
  *count = ids->count;
  auto buffer = ids_buffer(std::move(ids->ids));
  auto all = std::make_shared<arrow::UInt32Array>(total, std::move(buffer));
  std::vector<std::shared_ptr<arrow::UInt32Array>> out;
  // Running start of each table's part: tables of 3 and 2 rows get the slices [0, 3) and [3, 5).
  // The slices share one buffer, so no ids are copied.
  int64_t at = 0;
  for (const auto& keys : keys_per_table) {
    const int64_t height = keys.empty() ? 0 : keys[0].length();
    out.push_back(std::static_pointer_cast<arrow::UInt32Array>(all->Slice(at, height)));
    at += height;
  }
  return out;
}

Result<std::vector<std::shared_ptr<arrow::UInt32Array>>> shared_group_ids(
    const std::vector<std::vector<Series>>& keys_per_table, uint32_t* count) {
  if (keys_per_table.empty()) return std::vector<std::shared_ptr<arrow::UInt32Array>>{};
  if (auto dense = dense_shared_ids(keys_per_table, count)) return std::move(*dense);
  return grouper_group_ids(keys_per_table, count);
}

Result<std::vector<std::shared_ptr<arrow::UInt32Array>>> grouper_group_ids(
    const std::vector<std::vector<Series>>& keys_per_table, uint32_t* count) {
  BRUMO_TRY(ensure_compute());
  std::vector<std::shared_ptr<arrow::UInt32Array>> out;
  if (keys_per_table.empty()) return out;
  // The first table sets the number of keys, and keys[k] is read for every table without a check,
  // so all lists must be equally long.
  size_t width = keys_per_table[0].size();
  std::vector<std::shared_ptr<arrow::DataType>> types;
  for (size_t k = 0; k < width; ++k) {
    std::vector<std::shared_ptr<arrow::DataType>> candidates;
    for (const auto& keys : keys_per_table) candidates.push_back(keys[k].type());
    BRUMO_ASSIGN_OR_RETURN(auto t, common_key_type(candidates));
    types.push_back(std::move(t));
  }
  std::vector<arrow::TypeHolder> holders(types.begin(), types.end());
  FRAME_ASSIGN_OR_RETURN(auto grouper, cp::Grouper::Make(holders));
  for (const auto& keys : keys_per_table) {
    int64_t height = keys.empty() ? 0 : keys[0].length();
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    for (size_t k = 0; k < width; ++k) {
      BRUMO_ASSIGN_OR_RETURN(auto a, key_array(keys[k], types[k]));
      arrays.push_back(std::move(a));
    }
    BRUMO_ASSIGN_OR_RETURN(auto ids, consume(*grouper, std::move(arrays), height));
    out.push_back(std::move(ids));
  }
  *count = grouper->num_groups();
  // The grouper does not number every key (a null one, say) by its first
  // appearance: renumber so that it does, across the tables in order.
  constexpr uint32_t kUnseen = UINT32_MAX;
  // Maps a grouper id to its final id. If two tables come out as [1, 0, 1] and [2, 0], the loop
  // gives [0, 1, 0] and [2, 1]. Grouper ids lie below *count, so they can index the vector
  // directly.
  std::vector<uint32_t> renumber(*count, kUnseen);
  uint32_t next = 0;
  for (auto& ids : out) {
    arrow::UInt32Builder builder;
    FRAME_RETURN_NOT_OK(builder.Reserve(ids->length()));
    for (int64_t i = 0; i < ids->length(); ++i) {
      // A reference, so that the number given at the first meeting is stored for later rows and
      // later tables.
      uint32_t& id = renumber[ids->Value(i)];
      if (id == kUnseen) id = next++;
      builder.UnsafeAppend(id);
    }
    FRAME_ASSIGN_OR_RETURN(auto again, builder.Finish());
    ids = std::static_pointer_cast<arrow::UInt32Array>(again);
  }
  return out;
}

Result<RowGroups> group_rows(const std::vector<Series>& keys, int64_t height) {
  BRUMO_TRY(ensure_compute());
  RowGroups out;
  if (keys.empty()) {
    // Empty values of a number builder are zeros, so every row lands in group 0.
    arrow::UInt32Builder builder;
    FRAME_RETURN_NOT_OK(builder.AppendEmptyValues(height));
    FRAME_ASSIGN_OR_RETURN(auto ids, builder.Finish());
    out.ids = std::static_pointer_cast<arrow::UInt32Array>(ids);
    out.count = height > 0 ? 1 : 0;
  } else {
    BRUMO_ASSIGN_OR_RETURN(auto ids, shared_group_ids({keys}, &out.count));
    out.ids = ids[0];
  }
  // Turns ids [0, 1, 0] into the lists [[0, 2], [1]].
  FRAME_ASSIGN_OR_RETURN(out.rows, cp::Grouper::MakeGroupings(*out.ids, out.count));
  return out;
}

// g must be below count(), since offsets[g + 1] is read too. The slice shares the sorted table's
// buffers.
DataFrame GroupedFrame::group(uint32_t g) const {
  return DataFrame(sorted.table()->Slice(offsets[g], offsets[g + 1] - offsets[g]));
}

Result<GroupedFrame> grouped_frame(const DataFrame& df, const RowGroups& groups) {
  GroupedFrame out;
  // The flat values of the lists are already the rows in group order: [[0, 2], [1]] gives order
  // [0, 2, 1] and, below, offsets [0, 2, 3].
  FRAME_ASSIGN_OR_RETURN(out.order, cp::Cast(*groups.rows->values(), arrow::int64()));
  FRAME_ASSIGN_OR_RETURN(auto taken, cp::Take(df.table(), out.order));
  out.sorted = DataFrame(taken.table());
  out.offsets.reserve(groups.count + 1);
  // Runs one step past the last group to store its end as well; count() and group() both rely on
  // that extra offset.
  for (uint32_t g = 0; g <= groups.count; ++g) out.offsets.push_back(groups.rows->value_offset(g));
  return out;
}

}  // namespace brumo::frame
