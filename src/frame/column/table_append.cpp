#include "frame/column/table_append.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/compute/row/grouper.h>

#include <atomic>
#include <unordered_map>
#include <utility>

#include "base/sole_owner.h"
#include "frame/column/arrow_status.h"
#include "frame/column/column_tail.h"
#include "frame/column/compute.h"
#include "frame/column/sorted_marks.h"
#include "frame/column/type_equal.h"
#include "frame/display/dtype_display.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

using ArrayVector = std::vector<std::shared_ptr<arrow::Array>>;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Symbol chunks over the shared category set carry snapshots that extend
// one another, so their codes agree and the longest snapshot serves all.
Result<std::shared_ptr<arrow::Array>> concat_symbol_chunks(const ArrayVector& chunks) {
  auto& categories = shared_symbol_categories();
  // Read from the chunks' data: the chunks merged here are mostly fresh.
  std::shared_ptr<arrow::ArrayData> dictionary;
  ArrayVector indices;
  for (const auto& chunk : chunks) {
    const auto& entries = chunk->data()->dictionary;
    if (!categories.owns_dictionary(*entries)) return to_result(arrow::Concatenate(chunks));
    if (!dictionary || entries->length > dictionary->length) dictionary = entries;
    indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  }
  BRUMO_ASSIGN_OR_RETURN(auto codes, to_result(arrow::Concatenate(indices)));
  return to_result(arrow::DictionaryArray::FromArrays(chunks.front()->type(), codes, arrow::MakeArray(dictionary)));
}

Result<std::shared_ptr<arrow::Array>> concat_chunks(const ArrayVector& chunks) {
  if (chunks.size() == 1) return chunks.front();
  if (is_symbol_type(*chunks.front()->type())) return concat_symbol_chunks(chunks);
  return to_result(arrow::Concatenate(chunks));
}

Result<std::shared_ptr<arrow::Array>> combine(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 0) return to_result(arrow::MakeArrayOfNull(column.type(), 0));
  return concat_chunks(column.chunks());
}

// Appends of up to this many rows in all go into a column's tail block.
constexpr int64_t kTailRowsAtMost = 4096;

// Appends the chunks of `rows` to those of `stored`. Short rows after
// others are written into the block the column ends in (column_tail.h), so
// each is copied once. Other trailing chunks are merged like the digits of a binary counter (a chunk merges with the one
// before it while that one is not longer, nor less than half as long), so
// n small appends leave about log2(n) chunks and every row is copied about
// log2(n) times; a small chunk put in front of a long one (a column grown
// at its start) is not merged into it. Large chunks are shared as they
// are and never merged.
Result<std::shared_ptr<arrow::ChunkedArray>> append_column(const arrow::ChunkedArray& stored,
                                                           const arrow::ChunkedArray& rows) {
  ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(stored.num_chunks()) + 2);
  for (const auto& c : stored.chunks())
    if (c->length() > 0) chunks.push_back(c);
  for (const auto& c : rows.chunks()) {
    if (c->length() == 0) continue;
    if (!chunks.empty() && rows.length() <= kTailRowsAtMost) {
      if (auto grown = grow_tail(*chunks.back(), *c)) {
        chunks.back() = std::move(grown);
        continue;
      }
      BRUMO_ASSIGN_OR_RETURN(auto started, start_tail(chunks.back().get(), *c));
      if (started) {
        chunks.push_back(std::move(started));
        continue;
      }
    }
    chunks.push_back(c);
    while (chunks.size() >= 2) {
      const auto& last = chunks[chunks.size() - 1];
      const auto& before = chunks[chunks.size() - 2];
      if (before->length() > last->length() || last->length() > 2 * before->length() ||
          last->length() >= kMergeChunkRows || before->length() >= kMergeChunkRows)
        break;
      BRUMO_ASSIGN_OR_RETURN(auto merged, concat_chunks({before, last}));
      chunks.pop_back();
      chunks.back() = std::move(merged);
    }
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), stored.type());
}

bool string_like(const arrow::DataType& t) {
  return t.id() == arrow::Type::STRING || t.id() == arrow::Type::LARGE_STRING || t.id() == arrow::Type::STRING_VIEW;
}
bool binary_like(const arrow::DataType& t) {
  return t.id() == arrow::Type::BINARY || t.id() == arrow::Type::LARGE_BINARY || t.id() == arrow::Type::BINARY_VIEW;
}

// Text (or bytes) columns of different Arrow layouts are one type to the
// language: the rows take the table's layout. A column of nulls of no type
// takes the table's type.
Result<std::shared_ptr<arrow::ChunkedArray>> same_layout(const std::shared_ptr<arrow::ChunkedArray>& rows,
                                                         const std::shared_ptr<arrow::DataType>& type) {
  const auto& have = *rows->type();
  if (types_equal(have, *type)) return rows;
  // Missing values of no type are missing values of the table's type.
  if (have.id() == arrow::Type::NA) {
    BRUMO_ASSIGN_OR_RETURN(auto nulls, to_result(arrow::MakeArrayOfNull(type, rows->length())));
    return std::make_shared<arrow::ChunkedArray>(nulls);
  }
  if (!(string_like(have) && string_like(*type)) && !(binary_like(have) && binary_like(*type))) return rows;
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(arrow::Datum cast, to_result(arrow::compute::Cast(arrow::Datum(rows), type)));
  return cast.chunked_array();
}

Result<std::shared_ptr<arrow::ChunkedArray>> on_shared_symbols(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (!is_symbol_type(*column->type())) return column;
  return unify_symbols(column);
}

// The stored table's schema for the appended columns: kept as it is when
// every column keeps its field's type (the usual append), so that an
// append makes no new fields.
std::shared_ptr<arrow::Schema> schema_for(const arrow::Table& stored,
                                          const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  const auto& schema = stored.schema();
  bool same = schema->metadata() == nullptr || schema->metadata()->size() == 0;
  for (int i = 0; same && i < stored.num_columns(); ++i)
    same = types_equal(*schema->field(i)->type(), *columns[i]->type());
  if (same) return schema;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (int i = 0; i < stored.num_columns(); ++i) fields.push_back(schema->field(i)->WithType(columns[i]->type()));
  return arrow::schema(fields);
}

}  // namespace

BrumoErr height_mismatch_err(const std::string& name, int64_t height, const std::string& first, int64_t first_height) {
  return BrumoErr::Err("could not create a new DataFrame: series " + quoted(name) + " has length " +
                       std::to_string(height) + " while series " + quoted(first) + " has length " +
                       std::to_string(first_height));
}

Result<std::shared_ptr<arrow::ChunkedArray>> append_chunks(const arrow::ChunkedArray& stored,
                                                           const arrow::ChunkedArray& rows) {
  return append_column(stored, rows);
}

namespace {

// The stored table's columns and the rows' columns matched up, the rows'
// in the table's layout; an error for rows of another width, names or
// types.
struct MatchedColumns {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> stored, rows;
};

Result<MatchedColumns> matched_columns(const arrow::Table& left, const arrow::Table& right) {
  if (left.num_columns() != right.num_columns())
    return BrumoErr::Err("unable to extend a DataFrame of width " + std::to_string(left.num_columns()) +
                         " with a DataFrame of width " + std::to_string(right.num_columns()));
  MatchedColumns matched;
  matched.stored.reserve(static_cast<size_t>(left.num_columns()));
  matched.rows.reserve(static_cast<size_t>(left.num_columns()));
  for (int i = 0; i < left.num_columns(); ++i) {
    const std::string& a = left.field(i)->name();
    const std::string& b = right.field(i)->name();
    if (a != b) return BrumoErr::Err("unable to vstack, column names don't match: " + quoted(a) + " and " + quoted(b));
    BRUMO_ASSIGN_OR_RETURN(auto l, on_shared_symbols(left.column(i)));
    BRUMO_ASSIGN_OR_RETURN(auto r, on_shared_symbols(right.column(i)));
    BRUMO_ASSIGN_OR_RETURN(r, same_layout(r, l->type()));
    if (!types_equal(*l->type(), *r->type()))
      return BrumoErr::Err("cannot vstack: column " + quoted(a) + " has type " + dtype_display(*l->type()) +
                           " in the table and " + dtype_display(*r->type()) + " in the rows");
    matched.stored.push_back(std::move(l));
    matched.rows.push_back(std::move(r));
  }
  return matched;
}

// The last chunk of `stored` grown by `rows` in the block it ends (see
// append_column), when the rows are few and in one chunk; null otherwise.
std::shared_ptr<arrow::Array> grown_last_chunk(const arrow::ChunkedArray& stored, const arrow::ChunkedArray& rows) {
  if (rows.num_chunks() != 1 || rows.length() == 0 || rows.length() > kTailRowsAtMost || stored.num_chunks() == 0)
    return nullptr;
  const auto& last = stored.chunks().back();
  if (last->length() == 0) return nullptr;
  return grow_tail(*last, *rows.chunk(0));
}

}  // namespace

Result<DataFrame> append_rows(const DataFrame& stored, const DataFrame& rows) {
  const auto& left = *stored.table();
  BRUMO_ASSIGN_OR_RETURN(MatchedColumns matched, matched_columns(left, *rows.table()));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  columns.reserve(matched.stored.size());
  for (size_t i = 0; i < matched.stored.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto column, append_column(*matched.stored[i], *matched.rows[i]));
    columns.push_back(std::move(column));
  }
  return DataFrame(arrow::Table::Make(schema_for(left, columns), columns, left.num_rows() + rows.height()));
}

Result<std::shared_ptr<arrow::Table>> append_rows_to(DataFrame& stored, const DataFrame& rows) {
  // Held by this table alone, its columns can change where they lie: no
  // one else sees them (a copy of the table, or of a column, is another
  // owner), and arrays taken from them keep their rows, as the block
  // under a grown chunk is only ever written after the rows claimed.
  if (!sole_owner(stored.table())) {
    BRUMO_ASSIGN_OR_RETURN(DataFrame combined, append_rows(stored, rows));
    return std::exchange(stored, std::move(combined)).table();
  }
  const auto& left = *stored.table();
  BRUMO_ASSIGN_OR_RETURN(MatchedColumns matched, matched_columns(left, *rows.table()));
  // Every column's new rows are made first; the table changes only once
  // none can fail.
  const size_t width = matched.stored.size();
  std::vector<std::shared_ptr<arrow::Array>> grown(width);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns(width);
  for (size_t i = 0; i < width; ++i) {
    // The table's own column object, held by the table and the match.
    std::shared_ptr<arrow::ChunkedArray>& column = matched.stored[i];
    const bool own = column.get() == left.columns()[i].get() && column.use_count() == 2;
    if (own) grown[i] = grown_last_chunk(*column, *matched.rows[i]);
    if (grown[i]) {
      columns[i] = column;
      continue;
    }
    BRUMO_ASSIGN_OR_RETURN(columns[i], append_column(*column, *matched.rows[i]));
  }
  matched = {};
  std::atomic_thread_fence(std::memory_order_acquire);
  for (size_t i = 0; i < width; ++i) {
    if (!grown[i]) continue;
    arrow::ChunkedArray& column = *columns[i];
    // An order known of the old rows says nothing of the new ones.
    forget_sorted_mark(column);
    auto chunks = std::move(const_cast<arrow::ArrayVector&>(column.chunks()));
    chunks.back() = std::move(grown[i]);
    auto type = column.type();
    // The column's length and null count are counted anew.
    column = arrow::ChunkedArray(std::move(chunks), std::move(type));
  }
  // The old table shares the grown columns, now longer than it says: it
  // goes here, never seen again.
  stored = DataFrame(arrow::Table::Make(schema_for(left, columns), columns, left.num_rows() + rows.height()));
  return nullptr;
}

Result<DataFrame> emptied(const DataFrame& stored) {
  const auto& table = *stored.table();
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (int i = 0; i < table.num_columns(); ++i) {
    const auto& column = *table.column(i);
    const auto type = column.type();
    auto empty = arrow::MakeEmptyArray(type);
    if (!empty.ok()) return BrumoErr::EvalErr(empty.status().message());
    std::shared_ptr<arrow::Array> chunk = *std::move(empty);
    // Symbols keep their dictionary, so later appends merge codes as before.
    if (type->id() == arrow::Type::DICTIONARY && column.num_chunks() > 0) {
      const auto& last = static_cast<const arrow::DictionaryArray&>(*column.chunk(column.num_chunks() - 1));
      auto kept = arrow::DictionaryArray::FromArrays(type, static_cast<const arrow::DictionaryArray&>(*chunk).indices(),
                                                     last.dictionary());
      if (!kept.ok()) return BrumoErr::EvalErr(kept.status().message());
      chunk = *std::move(kept);
    }
    columns.push_back(std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{chunk}, type));
  }
  return DataFrame(arrow::Table::Make(table.schema(), columns, 0));
}

Result<DataFrame> rows_in_table_order(const DataFrame& stored, const DataFrame& rows) {
  const auto& have = *rows.table();
  const auto names = stored.column_names();
  if (static_cast<int>(names.size()) != have.num_columns()) return rows;
  std::vector<int> order;
  order.reserve(names.size());
  bool moved = false;
  for (size_t k = 0; k < names.size(); ++k) {
    const int found = have.schema()->GetFieldIndex(names[k]);
    if (found < 0) {
      const auto& want = *stored.table()->schema();
      for (const auto& field : have.schema()->fields())
        if (want.GetFieldIndex(field->name()) < 0)
          return BrumoErr::Err("unable to vstack, column names don't match: " + quoted(names[k]) + " and " +
                               quoted(field->name()));
      return BrumoErr::Err("unable to vstack, column names don't match: " + quoted(names[k]) + " is missing");
    }
    order.push_back(found);
    moved = moved || found != static_cast<int>(k);
  }
  if (!moved) return rows;
  FRAME_ASSIGN_OR_RETURN(auto reordered, have.SelectColumns(order));
  return DataFrame(std::move(reordered));
}

DataFrame align_time_zones(const DataFrame& stored, const DataFrame& incoming) {
  const auto& in = *incoming.table();
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = in.columns();
  std::vector<std::shared_ptr<arrow::Field>> fields = in.schema()->fields();
  bool changed = false;
  for (int i = 0; i < in.num_columns(); ++i) {
    auto target = stored.table()->schema()->GetFieldByName(fields[i]->name());
    if (!target || target->type()->id() != arrow::Type::TIMESTAMP) continue;
    if (fields[i]->type()->id() != arrow::Type::TIMESTAMP) continue;
    const auto& want = static_cast<const arrow::TimestampType&>(*target->type());
    const auto& have = static_cast<const arrow::TimestampType&>(*fields[i]->type());
    if (want.unit() != have.unit() || want.timezone() == have.timezone()) continue;
    // The same buffers under another label: no value is touched.
    ArrayVector chunks;
    for (const auto& chunk : columns[i]->chunks()) {
      auto data = chunk->data()->Copy();
      data->type = target->type();
      chunks.push_back(arrow::MakeArray(data));
    }
    columns[i] = std::make_shared<arrow::ChunkedArray>(std::move(chunks), target->type());
    fields[i] = fields[i]->WithType(target->type());
    changed = true;
  }
  if (!changed) return incoming;
  return DataFrame(arrow::Table::Make(arrow::schema(fields), columns, in.num_rows()));
}

Result<DataFrame> keep_last_by_key(const DataFrame& table, const std::vector<std::string>& by) {
  if (by.empty()) return BrumoErr::Err("at least one key is required in a group_by operation");
  BRUMO_TRY(ensure_compute());
  const auto& t = *table.table();
  const int64_t n = t.num_rows();
  std::vector<arrow::Datum> keys;
  std::vector<arrow::TypeHolder> key_types;
  for (const auto& name : by) {
    auto column = t.GetColumnByName(name);
    if (!column) {
      std::string valid;
      for (const auto& f : t.schema()->fields()) valid += (valid.empty() ? "" : ", ") + quoted(f->name());
      return BrumoErr::Err("unable to find column " + quoted(name) + "; valid columns: [" + valid + "]");
    }
    BRUMO_ASSIGN_OR_RETURN(auto unified, on_shared_symbols(column));
    BRUMO_ASSIGN_OR_RETURN(auto array, combine(*unified));
    key_types.emplace_back(array->type());
    keys.emplace_back(std::move(array));
  }
  arrow::compute::ExecContext ctx(arrow::default_memory_pool());
  BRUMO_ASSIGN_OR_RETURN(auto grouper, to_result(arrow::compute::Grouper::Make(key_types, &ctx)));
  arrow::compute::ExecBatch batch(std::move(keys), n);
  BRUMO_ASSIGN_OR_RETURN(arrow::Datum ids, to_result(grouper->Consume(arrow::compute::ExecSpan(batch))));
  const uint32_t groups = grouper->num_groups();
  if (static_cast<int64_t>(groups) == n) return table;  // every key once: nothing to drop
  // Group ids are given in order of first appearance; the last row wins.
  // Keep the array alive while its values are read.
  const std::shared_ptr<arrow::Array> id_holder = ids.make_array();
  const auto& id_array = static_cast<const arrow::UInt32Array&>(*id_holder);
  std::vector<int64_t> last(groups, 0);
  for (int64_t i = 0; i < n; ++i) last[id_array.Value(i)] = i;
  arrow::Int64Builder builder;
  BRUMO_TRY(to_status(builder.AppendValues(last)));
  std::shared_ptr<arrow::Array> indices;
  BRUMO_TRY(to_status(builder.Finish(&indices)));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (int i = 0; i < t.num_columns(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto column, on_shared_symbols(t.column(i)));
    arrow::Datum source(column);
    if (is_symbol_type(*column->type())) {
      BRUMO_ASSIGN_OR_RETURN(auto whole, combine(*column));
      source = arrow::Datum(whole);
    }
    // Take has no kernel for the view layouts: go through the plain one.
    const auto view = column->type()->id();
    const bool via_plain = view == arrow::Type::STRING_VIEW || view == arrow::Type::BINARY_VIEW;
    if (via_plain) {
      auto plain = view == arrow::Type::STRING_VIEW ? arrow::utf8() : arrow::binary();
      BRUMO_ASSIGN_OR_RETURN(source, to_result(arrow::compute::Cast(source, plain)));
    }
    BRUMO_ASSIGN_OR_RETURN(arrow::Datum taken, to_result(arrow::compute::Take(source, arrow::Datum(indices))));
    if (via_plain) {
      BRUMO_ASSIGN_OR_RETURN(taken, to_result(arrow::compute::Cast(taken, column->type())));
    }
    columns.push_back(taken.is_array() ? std::make_shared<arrow::ChunkedArray>(taken.make_array())
                                       : taken.chunked_array());
  }
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (int i = 0; i < t.num_columns(); ++i) fields.push_back(t.field(i)->WithType(columns[i]->type()));
  return DataFrame(arrow::Table::Make(arrow::schema(fields), columns, static_cast<int64_t>(groups)));
}

}  // namespace brumo::frame
