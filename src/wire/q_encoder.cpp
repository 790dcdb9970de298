/*
 * Encodes an engine value as q IPC bytes by first asking for its q size, then appending to one
 * output buffer. put_object picks the q form by kind and calls itself for the items of a mixed
 * list, while dictionary values return through encode_q_list_items to encode_q_object, each into a
 * buffer of its own. Tables are measured first and then written column by column, possibly on
 * several threads. append_q_table_pieces uses the same measure and write steps but leaves a list
 * of byte views in place of one buffer.
 */
#include "wire/q_encoder.h"

#include <arrow/api.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "frame/column/dataframe.h"
#include "value/q_size.h"
#include "wire/le_bytes.h"
#include "wire/q_items.h"
#include "wire/q_table_columns.h"
#include "wire/q_types.h"

namespace brumo::wire {
using q::q_date;
using q::q_datetime;
using q::q_time;
using q::q_timestamp;

namespace {

using arrow::Type;

// Six bytes: the type, a zero attribute byte, then the count in four. Three items give the type,
// 0, then 3 0 0 0. The count is narrowed here without a check, so its range has to be settled
// before the call.
void put_vector_head(Bytes& out, uint8_t type, uint64_t count) {
  out.push_back(type);
  out.push_back(0);
  put_le(out, static_cast<uint32_t>(count));
}

void put_char_vector(Bytes& out, std::string_view text) {
  put_vector_head(out, q::kChar, text.size());
  put_text(out, text);
}

// No length is written: the closing zero alone tells a reader where the text ends.
void put_symbol(Bytes& out, std::string_view text) {
  put_text(out, text);
  out.push_back(0);
}

// Grows the output by n bytes at once and returns where they start.
uint8_t* grow(Bytes& out, size_t n) {
  // The offset is taken before the resize, which may move the buffer. For the same reason the
  // returned pointer holds only until the output grows again.
  const size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

// The items of one chunk of a fixed-width, symbol or text vector.
void put_items(Bytes& out, const arrow::Array& items) {
  // `held` owns the compacted array for the rest of the function, because `chunk` may refer to it
  // and `texts` is built from it.
  const std::shared_ptr<arrow::Array> held =
      items.type_id() == Type::DICTIONARY ? q_symbols_compacted(arrow::MakeArray(items.data())) : nullptr;
  const arrow::Array& chunk = held ? *held : items;
  const QSymbolTexts texts = q_symbol_texts(chunk);
  // The size and the write must be given the same chunk and texts, since the output grows by
  // exactly this many bytes.
  const uint64_t size = q_items_size(chunk, texts);
  write_q_items(grow(out, size), size, chunk, texts);
}

void put_booleans(Bytes& out, const arrow::Array& chunk) {
  const auto& b = static_cast<const arrow::BooleanArray&>(chunk);
  // The stored bit, also under a null: q booleans have no null.
  uint8_t* dst = grow(out, static_cast<size_t>(b.length()));
  // Arrow packs booleans as bits and q takes one byte each, so they can't be copied as a block;
  // Value(i) also allows for a slice's offset.
  for (int64_t i = 0; i < b.length(); ++i) dst[i] = b.Value(i) ? 1 : 0;
}

bool is_list_inner(Type::type id) {
  switch (id) {
    case Type::BOOL:
    case Type::UINT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::FLOAT:
    case Type::DOUBLE: return true;
    default: return false;
  }
}

bool is_text(Type::type id) { return id == Type::STRING || id == Type::LARGE_STRING || id == Type::STRING_VIEW; }

// Variable-width binary doesn't promise 16 bytes, so each value is looked at. Nulls pass but prove
// nothing: a null beside a 16-byte value is accepted, while an empty or all-null column is
// refused.
Status check_guids(const arrow::ChunkedArray& data) {
  bool any = false;
  for (const auto& chunk : data.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (chunk->IsNull(i)) continue;
      std::string_view v;
      if (chunk->type_id() == Type::BINARY) v = static_cast<const arrow::BinaryArray&>(*chunk).GetView(i);
      else if (chunk->type_id() == Type::LARGE_BINARY) v = static_cast<const arrow::LargeBinaryArray&>(*chunk).GetView(i);
      else v = static_cast<const arrow::BinaryViewArray&>(*chunk).GetView(i);
      if (v.size() != 16) return BrumoErr::Err("Only support 16 fixed size binary as guid");
      any = true;
    }
  }
  if (!any) return BrumoErr::Err("Only support 16 fixed size binary as guid");
  return {};
}

// Each row becomes a complete vector with its own head: offsets 0, 2, 2, 5 give vectors of 2, 0
// and 3 items. Row validity isn't consulted, so a null row is written as whatever its offsets
// span.
template <typename ListArray>
void put_list_rows(Bytes& out, const ListArray& list, uint8_t inner_type) {
  const auto& values = *list.values();
  for (int64_t i = 0; i < list.length(); ++i) {
    // The offsets already include any slice of the list array, and values() ignores that slice, so
    // the two fit together without adjustment.
    const int64_t start = list.value_offset(i);
    const int64_t count = list.value_offset(i + 1) - start;
    put_vector_head(out, inner_type, static_cast<uint64_t>(count));
    put_items(out, *values.Slice(start, count));
  }
}

Status put_series(Bytes& out, const frame::Series& series) {
  const auto& data = *series.data();
  const auto& type = series.type();
  const uint64_t n = static_cast<uint64_t>(series.length());
  // Comes before any head is written, as the head keeps just 32 bits of the count.
  if (n > static_cast<uint64_t>(INT32_MAX)) return BrumoErr::OverLengthErr();
  switch (type->id()) {
    case Type::NA:
      // A null-typed series names no item type, so only an empty one has an encoding: a general
      // list of no items.
      if (n > 0) return BrumoErr::NotSupportedSeriesTypeErr(type);
      put_vector_head(out, q::kGeneralList, 0);
      return {};
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::STRING_VIEW:
      // One head carries the count of the whole series and the chunks follow back to back, so
      // chunk boundaries leave no trace in the output.
      put_vector_head(out, q::kGeneralList, n);
      for (const auto& chunk : data.chunks()) put_items(out, *chunk);
      return {};
    case Type::FIXED_SIZE_LIST: {
      const auto& inner = static_cast<const arrow::FixedSizeListType&>(*type).value_type();
      // Only boolean arrays are encoded. Item types that a variable-length list would accept get
      // the nested-list error, the others the plain type error.
      if (inner->id() != Type::BOOL) {
        if (is_list_inner(inner->id())) return BrumoErr::NotSupportedNestedListTypeErr(inner);
        return BrumoErr::NotSupportedSeriesTypeErr(inner);
      }
      const int32_t w = static_cast<const arrow::FixedSizeListType&>(*type).list_size();
      // Every row repeats the width in its own head: 2 rows of 3 booleans take 6 + 2 * (6 + 3) =
      // 24 bytes.
      put_vector_head(out, q::kGeneralList, n);
      for (const auto& chunk : data.chunks()) {
        const auto& list = static_cast<const arrow::FixedSizeListArray&>(*chunk);
        for (int64_t i = 0; i < list.length(); ++i) {
          put_vector_head(out, q::kBoolean, static_cast<uint64_t>(w));
          put_booleans(out, *list.values()->Slice(list.value_offset(i), w));
        }
      }
      return {};
    }
    case Type::LIST:
    case Type::LARGE_LIST: {
      const auto& inner = static_cast<const arrow::BaseListType&>(*type).value_type();
      // Refused before the head goes out, so the output is untouched.
      if (!is_list_inner(inner->id())) return BrumoErr::NotSupportedSeriesTypeErr(inner);
      const uint8_t inner_type = q_vector_type(*inner);
      put_vector_head(out, q::kGeneralList, n);
      for (const auto& chunk : data.chunks()) {
        if (type->id() == Type::LIST) put_list_rows(out, static_cast<const arrow::ListArray&>(*chunk), inner_type);
        else put_list_rows(out, static_cast<const arrow::LargeListArray&>(*chunk), inner_type);
      }
      return {};
    }
    default: break;
  }
  const uint8_t q_type = q_vector_type(*type);
  // 0xFF means no q vector type. The dictionary cast is reached only for kSymbol; plain text
  // columns have returned above, and a dictionary must hold text to become symbols.
  if (q_type == 0xFF || (q_type == q::kSymbol && !is_text(static_cast<const arrow::DictionaryType&>(*type).value_type()->id())))
    return BrumoErr::NotSupportedSeriesTypeErr(type);
  if (q_type == q::kGuid) BRUMO_TRY(check_guids(data));
  put_vector_head(out, q_type, n);
  for (const auto& chunk : data.chunks()) put_items(out, *chunk);
  return {};
}

Status put_object(Bytes& out, const OmbraObj& value);

// Keys as a symbol vector, then values as a general list. Both loops walk the same unchanged
// dictionary, so the n-th value belongs to the n-th key.
Status put_dict(Bytes& out, const Dict& dict) {
  if (dict.size() == 0) return BrumoErr::Err("Not supported empty dictionary");
  out.push_back(q::kDict);
  put_vector_head(out, q::kSymbol, dict.size());
  for (const auto& entry : dict) put_symbol(out, entry.first);
  put_vector_head(out, q::kGeneralList, dict.size());
  std::vector<const OmbraObj*> values;
  values.reserve(dict.size());
  for (const auto& entry : dict) values.push_back(&entry.second);
  return encode_q_list_items(values, out);
}

// The head, then every column written in place: sized first, so that the
// output grows once and a failing column leaves nothing half written.
Status put_table(Bytes& out, const frame::DataFrame& df, const ParallelRunner* runner) {
  // A failure here returns before the head is written. stored_items isn't consulted in this
  // function, so the measured sizes have to cover the columns in full.
  BRUMO_ASSIGN_OR_RETURN(QTableColumns columns, QTableColumns::measure(df, false, runner));
  put_table_head(out, df);
  std::vector<uint8_t*> destinations(columns.width());
  uint64_t total = 0;
  for (size_t i = 0; i < columns.width(); ++i) total += columns.size(i);
  // The head is already in place and nothing is appended until write returns, which keeps the
  // destinations valid. Sizes 14, 22 and 10 grow the output by 46 and start the columns at 0, 14
  // and 36; the ranges don't overlap, so threads can fill them in any order.
  uint8_t* dst = grow(out, total);
  for (size_t i = 0; i < columns.width(); ++i) {
    destinations[i] = dst;
    dst += columns.size(i);
  }
  columns.write(destinations, runner);
  return {};
}

// T decides how many bytes follow the type. The boolean case names uint8_t explicitly because `? 1
// : 0` is an int and would be written wider.
template <typename T>
void put_atom(Bytes& out, uint8_t type, T value) {
  out.push_back(q::atom(type));
  put_le(out, value);
}

Status put_object(Bytes& out, const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Boolean: put_atom<uint8_t>(out, q::kBoolean, value.get<Kind::Boolean>() ? 1 : 0); return {};
    case Kind::U8: put_atom(out, q::kByte, value.get<Kind::U8>()); return {};
    case Kind::I16: put_atom(out, q::kShort, value.get<Kind::I16>()); return {};
    case Kind::I32: put_atom(out, q::kInt, value.get<Kind::I32>()); return {};
    case Kind::I64: put_atom(out, q::kLong, value.get<Kind::I64>()); return {};
    case Kind::F32: put_atom(out, q::kReal, value.get<Kind::F32>()); return {};
    case Kind::F64: put_atom(out, q::kFloat, value.get<Kind::F64>()); return {};
    case Kind::Date: put_atom(out, q::kDate, q_date(value.get<Kind::Date>())); return {};
    case Kind::Time: put_atom(out, q::kTime, q_time(value.get<Kind::Time>())); return {};
    case Kind::Datetime: put_atom(out, q::kDatetime, q_datetime(value.get<Kind::Datetime>())); return {};
    case Kind::Timestamp: put_atom(out, q::kTimestamp, q_timestamp(value.get<Kind::Timestamp>())); return {};
    // A length of time has no epoch to shift, unlike the dates and timestamps above.
    case Kind::Duration: put_atom(out, q::kTimespan, value.get<Kind::Duration>()); return {};
    case Kind::String: {
      const auto& s = value.get<Kind::String>();
      if (s.size() > UINT32_MAX) return BrumoErr::OverLengthErr();
      put_char_vector(out, s);
      return {};
    }
    case Kind::Symbol:
      out.push_back(q::atom(q::kSymbol));
      put_symbol(out, value.get<Kind::Symbol>());
      return {};
    case Kind::Null:
      // The unary type with value 0 is q's generic null, `::`.
      out.push_back(q::kUnary);
      out.push_back(0);
      return {};
    case Kind::Err:
      out.push_back(q::kError);
      put_symbol(out, value.get<Kind::Err>());
      return {};
    case Kind::MixedList: {
      const auto& items = value.get<Kind::MixedList>();
      if (items.size() > UINT32_MAX) return BrumoErr::OverLengthErr();
      put_vector_head(out, q::kGeneralList, items.size());
      // Items go straight into the same buffer, each with its own type byte. If one fails, the
      // head and the earlier items stay in `out`.
      for (const auto& item : items) BRUMO_TRY(put_object(out, item));
      return {};
    }
    case Kind::Dict: return put_dict(out, value.get<Kind::Dict>());
    // Reached for a table inside a mixed list, which is encoded without a runner; append_q_object
    // takes a top-level table before it gets here.
    case Kind::DataFrame: return put_table(out, value.get<Kind::DataFrame>(), nullptr);
    case Kind::Series: return put_series(out, value.get<Kind::Series>());
    default: return BrumoErr::NotAbleToSerializeErr(type_name(value));
  }
}

}  // namespace

// Exactly `width` column encodings must follow, in name order. For columns a and bc the head takes
// 3 + 6 + (2 + 3) + 6 = 20 bytes.
void put_table_head(Bytes& out, const frame::DataFrame& df) {
  const size_t width = static_cast<size_t>(df.width());
  out.push_back(q::kTable);
  out.push_back(0);
  out.push_back(q::kDict);
  put_vector_head(out, q::kSymbol, width);
  for (const auto& name : df.column_names()) put_symbol(out, name);
  put_vector_head(out, q::kGeneralList, width);
}

Status append_q_object(Bytes& out, const OmbraObj& value, uint64_t size, const ParallelRunner* runner) {
  // `out` may already hold bytes, hence the sum. The size only reserves: too small a value costs a
  // reallocation, not correctness.
  out.reserve(out.size() + size);
  if (value.kind() == Kind::DataFrame) return put_table(out, value.get<Kind::DataFrame>(), runner);
  return put_object(out, value);
}

// Counts views rather than owned runs and blocks, because borrowed column memory appears only
// among the views.
uint64_t QPieces::size() const {
  uint64_t total = 0;
  for (auto piece : views) total += piece.size();
  return total;
}

Status append_q_table_pieces(QPieces& pieces, const frame::DataFrame& df, const ParallelRunner* runner) {
  // Passing true lets a column leave its items where they are stored; stored_items then gives the
  // span to send after that column's block.
  BRUMO_ASSIGN_OR_RETURN(QTableColumns columns, QTableColumns::measure(df, true, runner));
  // Each column in a block of its own, written without being zeroed first.
  std::vector<std::unique_ptr<uint8_t[]>> blocks(columns.width());
  std::vector<uint8_t*> destinations(columns.width());
  for (size_t i = 0; i < columns.width(); ++i) {
    blocks[i] = std::make_unique_for_overwrite<uint8_t[]>(columns.size(i));
    destinations[i] = blocks[i].get();
  }
  columns.write(destinations, runner);
  Bytes head;
  put_table_head(head, df);
  pieces.add(std::move(head));
  for (size_t i = 0; i < columns.width(); ++i) {
    // Order matters: the block comes first, then the stored items that complete the same column.
    // With only the first of two columns stored, the views are head, block, stored items, block.
    // Moving the pointer leaves the bytes in place.
    pieces.add(std::move(blocks[i]), columns.size(i));
    if (!columns.stored_items(i).empty()) pieces.views.push_back(columns.stored_items(i));
  }
  return {};
}

Result<std::vector<uint8_t>> encode_q_object(const OmbraObj& value, const ParallelRunner* runner) {
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, q_size(value));
  Bytes out;
  BRUMO_TRY(append_q_object(out, value, size, runner));
  return out;
}

// `capacity` is only a reservation; q_size isn't asked here, so refusals come from put_series
// itself.
Result<std::vector<uint8_t>> encode_q_series(const frame::Series& series, uint64_t capacity) {
  Bytes out;
  out.reserve(capacity);
  BRUMO_TRY(put_series(out, series));
  return out;
}

// Each value is encoded in full before its bytes are copied, so a failing value adds nothing,
// though those before it remain. No runner is passed on, and the pointers must not be null.
Status encode_q_list_items(const std::vector<const OmbraObj*>& values, std::vector<uint8_t>& out) {
  for (const OmbraObj* value : values) {
    BRUMO_ASSIGN_OR_RETURN(Bytes item, encode_q_object(*value));
    put_bytes(out, item.data(), item.size());
  }
  return {};
}

}  // namespace brumo::wire
