// The writer of brumo value records.
#include <arrow/api.h>

#include "base/value_depth.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/symbols/dictionary_codes.h"
#include "value/func.h"
#include "wire/brumo_arrow_stream.h"
#include "wire/le_bytes.h"
#include "wire/serde9.h"

namespace brumo::wire::serde9 {
namespace {

// `depth` counts the lists and dictionaries around the value, as the
// reader counts them: what is written here always reads back.
Result<Segments> serialize_at(const OmbraObj& value, bool compress, size_t depth);

constexpr uint8_t kSeriesArrow = 93;
constexpr uint8_t kFrameArrow = 92;

// FromVector takes the vector over, so the segment owns its bytes and frees them with its last
// reference.
std::shared_ptr<arrow::Buffer> segment(Bytes bytes) { return arrow::Buffer::FromVector(std::move(bytes)); }

BrumoErr refuse(const OmbraObj& value) {
  return BrumoErr::NotAbleToSerializeErr("not support ombra obj type " + type_name(value));
}

BrumoErr too_long(const char* what) {
  return BrumoErr::NotAbleToSerializeErr(std::string(what) + " does not fit the record's 32-bit length");
}

// The type byte and seven zeros. Callers overwrite bytes from 4 on or append behind byte 7; given
// the full record size as capacity, those appends need no reallocation.
Bytes header8(uint8_t type_byte, size_t capacity = 8) {
  Bytes out;
  out.reserve(capacity);
  out.assign({type_byte, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// An 8-byte record with the value at byte 4; a one-byte value leaves bytes 5 to 7 zero.
template <typename T>
Segments atom4(uint8_t type_byte, T value) {
  Bytes out = header8(type_byte);
  store_le(out.data() + 4, value);
  return {segment(std::move(out))};
}

template <typename T>
Segments atom8(uint8_t type_byte, T value) {
  Bytes out = header8(type_byte);
  put_le(out, value);
  return {segment(std::move(out))};
}

// The length field leaves out the fill, so the reader can tell text from zeros: 5 bytes of text
// are announced as 5 and make a record of 8 + 5 + 3 = 16.
Result<Segments> text_record(uint8_t type_byte, std::string_view text) {
  if (text.size() > UINT32_MAX) return too_long("text");
  Bytes out = header8(type_byte, 8 + text.size() + fill_to_8(text.size()));
  store_le(out.data() + 4, static_cast<uint32_t>(text.size()));
  put_text(out, text);
  out.resize(out.size() + fill_to_8(text.size()));
  return Segments{segment(std::move(out))};
}

Result<Segments> fn_record(const Func& fn) {
  // The record has room for the language and the source text only, so a function with part_args
  // set would lose them.
  if (fn.part_args) return BrumoErr::NotAbleToSerializeErr("not support ombra obj type fn");
  const std::string& text = fn.fn_body;
  Bytes out = header8(154, 16 + text.size() + fill_to_8(text.size()));
  out[4] = static_cast<uint8_t>(fn.lang);
  put_le<uint64_t>(out, text.size());
  put_text(out, text);
  out.resize(out.size() + fill_to_8(text.size()));
  return Segments{segment(std::move(out))};
}

// The stream's segments are passed on as they are, without copying column buffers. The stream
// already ends on a multiple of 8, so no fill is added.
Result<Segments> arrow_record(uint8_t type_byte, const std::shared_ptr<arrow::Table>& table, bool compress) {
  BRUMO_ASSIGN_OR_RETURN(Segments stream, write_brumo_arrow_stream(table, compress));
  Bytes head = header8(type_byte);
  put_le<uint64_t>(head, segments_size(stream));
  Segments out{segment(std::move(head))};
  out.insert(out.end(), std::make_move_iterator(stream.begin()), std::make_move_iterator(stream.end()));
  return out;
}

// The form that carries a series' name and its nulls: a table with the series as its only column.
Result<Segments> series_as_arrow(const frame::Series& series, bool compress) {
  auto schema = arrow::schema({arrow::field(series.name(), series.type())});
  auto table = arrow::Table::Make(std::move(schema), {series.data()}, series.length());
  return arrow_record(kSeriesArrow, table, compress);
}

// Bytes per element of the types fixed_array copies raw. Codes and widths have to agree with
// fixed_type in the reader; a 0 sends the series out as an Arrow record.
int fixed_width(int16_t code) {
  switch (code) {
    case 2:
    case 15: return 1;
    case 3:
    case 16: return 2;
    case 4:
    case 6:
    case 11:
    case 17: return 4;
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 18: return 8;
    default: return 0;
  }
}

// The length field covers the element count and the fill too: three int32 values take 12 bytes
// plus 4 of fill, so it says 8 + 12 + 4 = 24 and the record has 40 bytes.
Segments fixed_array(int16_t code, int width, const arrow::ChunkedArray& data) {
  const uint64_t n = static_cast<uint64_t>(data.length());
  const uint64_t bytes = n * static_cast<uint64_t>(width);
  const size_t fill = fill_to_8(bytes);
  Bytes out = header8(static_cast<uint8_t>(code), 24 + bytes + fill);
  put_le<uint64_t>(out, 8 + bytes + fill);
  put_le<uint64_t>(out, n);
  for (const auto& chunk : data.chunks()) {
    const auto& d = *chunk->data();
    if (d.length == 0) continue;
    // A sliced chunk shares the buffer of the whole array, so its offset, counted in elements, is
    // turned into bytes to find the first value.
    put_bytes(out, d.buffers[1]->data() + d.offset * width, static_cast<size_t>(d.length * width));
  }
  out.resize(out.size() + fill);
  return {segment(std::move(out))};
}

// Calls fn(text) for every element of a string or string-dictionary chunk
// (no nulls: such series go out as Arrow records).
template <typename Fn>
void for_each_text(const arrow::Array& chunk, Fn&& fn) {
  switch (chunk.type_id()) {
    case arrow::Type::STRING: {
      const auto& a = static_cast<const arrow::StringArray&>(chunk);
      for (int64_t i = 0; i < a.length(); ++i) fn(a.GetView(i));
      return;
    }
    case arrow::Type::LARGE_STRING: {
      const auto& a = static_cast<const arrow::LargeStringArray&>(chunk);
      for (int64_t i = 0; i < a.length(); ++i) fn(a.GetView(i));
      return;
    }
    case arrow::Type::STRING_VIEW: {
      const auto& a = static_cast<const arrow::StringViewArray&>(chunk);
      for (int64_t i = 0; i < a.length(); ++i) fn(a.GetView(i));
      return;
    }
    case arrow::Type::DICTIONARY: {
      const auto& a = static_cast<const arrow::DictionaryArray&>(chunk);
      const std::shared_ptr<arrow::Array> entries = frame::dictionary_of(a);
      const auto& dict = *entries;
      auto text_at = [&](int64_t k) -> std::string_view {
        // A valid index may point at a null dictionary entry, which the null count of the series
        // does not show; it goes out as an empty text.
        if (dict.IsNull(k)) return {};
        if (dict.type_id() == arrow::Type::LARGE_STRING)
          return static_cast<const arrow::LargeStringArray&>(dict).GetView(k);
        if (dict.type_id() == arrow::Type::STRING_VIEW)
          return static_cast<const arrow::StringViewArray&>(dict).GetView(k);
        return static_cast<const arrow::StringArray&>(dict).GetView(k);
      };
      for (int64_t i = 0; i < a.length(); ++i) fn(text_at(a.GetValueIndex(i)));
      return;
    }
    default: return;
  }
}

// The texts of a string chunk with offsets: its offsets from `base` on and
// its text bytes in one copy.
template <typename Offset>
void put_offset_texts(const arrow::Array& chunk, uint64_t base, uint64_t*& offsets, Bytes& text) {
  const int64_t n = chunk.length();
  if (n == 0) return;
  // GetValues already applies the slice offset, yet from[0] need not be 0. With base 10 and
  // offsets 4, 6, 9 the entries written are 12 and 15, and the 5 bytes from position 4 are
  // appended.
  const Offset* from = chunk.data()->GetValues<Offset>(1);
  for (int64_t i = 0; i < n; ++i) *offsets++ = base + static_cast<uint64_t>(from[i + 1] - from[0]);
  put_bytes(text, chunk.data()->buffers[2]->data() + from[0], static_cast<size_t>(from[n] - from[0]));
}

// For the texts ab and cde the offsets are 0, 2, 5 and the fill is 3, so the length field says 16
// + 16 + 5 + 3 = 40 and the record has 56 bytes.
Segments text_array(int16_t code, const arrow::ChunkedArray& data) {
  const uint64_t n = static_cast<uint64_t>(data.length());
  // The offsets, then the texts: plain strings in bulk, others one by one.
  std::vector<uint64_t> offsets(n + 1, 0);
  // Entry 0 stays 0, and next runs on through all chunks, one step per text.
  uint64_t* next = offsets.data() + 1;
  Bytes text;
  for (const auto& chunk : data.chunks()) {
    // Taken before the chunk's bytes are appended, because its offsets count from here.
    const uint64_t base = text.size();
    if (chunk->type_id() == arrow::Type::STRING) {
      put_offset_texts<int32_t>(*chunk, base, next, text);
    } else if (chunk->type_id() == arrow::Type::LARGE_STRING) {
      put_offset_texts<int64_t>(*chunk, base, next, text);
    } else {
      for_each_text(*chunk, [&](std::string_view s) {
        put_text(text, s);
        *next++ = text.size();
      });
    }
  }
  const uint64_t t = text.size();
  const size_t fill = fill_to_8(t);
  Bytes out = header8(static_cast<uint8_t>(code), 32 + 8 * n + t + fill);
  put_le<uint64_t>(out, 16 + 8 * n + t + fill);
  put_le<uint64_t>(out, n);
  put_bytes(out, offsets.data(), offsets.size() * sizeof(uint64_t));
  put_bytes(out, text.data(), text.size());
  out.resize(out.size() + fill);
  return {segment(std::move(out))};
}

// The chunks are merged first: each may start or end inside a byte, so their bitmaps cannot simply
// be put end to end.
Result<Segments> boolean_array(const frame::Series& series) {
  BRUMO_ASSIGN_OR_RETURN(auto array, series.combined());
  const auto& d = *array->data();
  const bool empty = d.length == 0;
  Segments head{segment(header8(1))};
  // An empty array may have no bitmap. Its offset is dropped as well: with offset 3 and length 0,
  // write_bitmap would still ask for one byte.
  Segments rest = write_bitmap(empty ? nullptr : d.buffers[1]->data(), empty ? 0 : d.offset, d.length);
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// The null test comes first, since the array records have no place for a validity bitmap. Types
// without a plain layout end as Arrow records too, the one form that compress affects.
Result<Segments> series_record(const frame::Series& series, bool compress) {
  if (series.null_count() > 0) return series_as_arrow(series, compress);
  const int16_t code = series_type_code(*series.type());
  if (code == 1) return boolean_array(series);
  if (code == 13 || code == 14) return text_array(code, *series.data());
  const int width = fixed_width(code);
  if (width > 0) return fixed_array(code, width, *series.data());
  return series_as_arrow(series, compress);
}

// The items are serialized first because their total size goes into the head. Each takes a
// multiple of 8 bytes, so no fill is needed: an i64 and a null take 16 + 8 = 24 bytes and make a
// record of 40.
Result<Segments> list_record(const MixedList& items, bool compress, size_t depth) {
  if (items.size() > UINT32_MAX) return too_long("list");
  Bytes head = header8(90);
  store_le(head.data() + 4, static_cast<uint32_t>(items.size()));
  if (items.empty()) return Segments{segment(std::move(head))};
  Segments body;
  for (const auto& item : items) {
    BRUMO_ASSIGN_OR_RETURN(Segments s, serialize_at(item, compress, depth + 1));
    body.insert(body.end(), s.begin(), s.end());
  }
  put_le<uint64_t>(head, segments_size(body));
  Segments out{segment(std::move(head))};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// For keys a and bcd keys_end is 8 + 4 = 12 and k is 16. Two i32 values make v 16, and the block
// length is 16 + 16 + 16 = 48, the last 16 for the fields k and v. The passes over the dictionary
// must share one order, as offsets, texts and values are matched by position alone.
Result<Segments> dict_record(const Dict& dict, bool compress, size_t depth) {
  if (dict.size() > UINT32_MAX) return too_long("dictionary");
  const uint64_t n = dict.size();
  Bytes head = header8(91);
  store_le(head.data() + 4, static_cast<uint32_t>(n));
  if (n == 0) return Segments{segment(std::move(head))};
  uint64_t key_bytes = 0;
  for (const auto& entry : dict) key_bytes += entry.first.size();
  // The end offsets are 32 bits wide, so the sum is tested before the first of them is formed.
  if (key_bytes > UINT32_MAX) return too_long("dictionary keys");
  const uint64_t keys_end = 4 * n + key_bytes;
  const uint64_t k = keys_end + fill_to_8(keys_end);
  Bytes keys;
  keys.reserve(k);
  uint32_t end = 0;
  for (const auto& entry : dict) {
    end += static_cast<uint32_t>(entry.first.size());
    put_le(keys, end);
  }
  for (const auto& entry : dict) put_text(keys, entry.first);
  keys.resize(k);
  Segments values;
  for (const auto& entry : dict) {
    BRUMO_ASSIGN_OR_RETURN(Segments s, serialize_at(entry.second, compress, depth + 1));
    values.insert(values.end(), s.begin(), s.end());
  }
  const uint64_t v = segments_size(values);
  put_le<uint64_t>(head, k + v + 16);
  put_le<uint64_t>(head, k);
  Bytes v_field;
  put_le<uint64_t>(v_field, v);
  Segments out{segment(std::move(head)), segment(std::move(keys)), segment(std::move(v_field))};
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

}  // namespace

uint64_t segments_size(const Segments& segments) {
  uint64_t n = 0;
  for (const auto& s : segments) n += static_cast<uint64_t>(s->size());
  return n;
}

std::vector<uint8_t> join_segments(const Segments& segments) {
  std::vector<uint8_t> out;
  out.reserve(segments_size(segments));
  for (const auto& s : segments) put_bytes(out, s->data(), static_cast<size_t>(s->size()));
  return out;
}

// Gives a boolean record without its first 8 bytes. Bits are not shifted: whole bytes of the
// offset are skipped and the rest is sent as b. Offset 13 and length 10 give b = 5, m = 22 / 8 = 2
// bytes from byte 1 on, fill 6 and a length field of 24.
Segments write_bitmap(const uint8_t* bitmap, int64_t bit_offset, int64_t length) {
  const uint64_t b = static_cast<uint64_t>(bit_offset) % 8;
  const uint64_t n = static_cast<uint64_t>(length);
  const uint64_t m = (b + n + 7) / 8;
  const size_t fill = fill_to_8(m);
  Bytes fields;
  put_le<uint64_t>(fields, 16 + m + fill);
  put_le<uint64_t>(fields, b);
  put_le<uint64_t>(fields, n);
  Bytes bits(m + fill, 0);
  if (m > 0) std::memcpy(bits.data(), bitmap + bit_offset / 8, m);
  return {segment(std::move(fields)), segment(std::move(bits))};
}

namespace {

Result<Segments> serialize_at(const OmbraObj& value, bool compress, size_t depth) {
  if (depth > kMaxValueDepth) return nested_too_deeply();
  const auto type_byte = static_cast<uint8_t>(type_code(value));
  switch (value.kind()) {
    case Kind::Boolean: return atom4<uint8_t>(type_byte, value.get<Kind::Boolean>() ? 1 : 0);
    case Kind::U8: return atom4<uint8_t>(type_byte, value.get<Kind::U8>());
    // Widened to 32 bits with its sign: -2 becomes FE FF FF FF, and the reader takes the first two
    // bytes, which are -2 again.
    case Kind::I16: return atom4<int32_t>(type_byte, value.get<Kind::I16>());
    case Kind::I32: return atom4(type_byte, value.get<Kind::I32>());
    case Kind::Date: return atom4(type_byte, value.get<Kind::Date>());
    case Kind::F32: return atom4(type_byte, value.get<Kind::F32>());
    case Kind::I64: return atom8(type_byte, value.get<Kind::I64>());
    case Kind::Time: return atom8(type_byte, value.get<Kind::Time>());
    case Kind::Datetime: return atom8(type_byte, value.get<Kind::Datetime>());
    case Kind::Timestamp: return atom8(type_byte, value.get<Kind::Timestamp>());
    case Kind::Duration: return atom8(type_byte, value.get<Kind::Duration>());
    case Kind::F64: return atom8(type_byte, value.get<Kind::F64>());
    case Kind::String: return text_record(type_byte, value.get<Kind::String>());
    case Kind::Symbol: return text_record(type_byte, value.get<Kind::Symbol>());
    case Kind::Null: return Segments{segment(header8(0))};
    case Kind::Fn: return fn_record(*value.get<Kind::Fn>());
    case Kind::Series: return series_record(value.get<Kind::Series>(), compress);
    case Kind::MixedList: return list_record(value.get<Kind::MixedList>(), compress, depth);
    case Kind::Dict: return dict_record(value.get<Kind::Dict>(), compress, depth);
    case Kind::DataFrame: return arrow_record(kFrameArrow, value.get<Kind::DataFrame>().table(), compress);
    default: return refuse(value);
  }
}

}  // namespace

// Segments can be the value's own column buffers, held by reference, so a contiguous record exists
// only after join_segments has copied them.
Result<Segments> serialize(const OmbraObj& value, bool compress) { return serialize_at(value, compress, 0); }

// Builds a whole message, header included, around one error record. A text of 5 bytes gets 3 of
// fill: the header announces 8 + 5 + 3 = 16 and the message has 32 bytes.
std::vector<uint8_t> error_response(std::string_view text) {
  // The record's length field is 32 bits: a longer text is cut at a UTF-8
  // boundary rather than announced with a length that disagrees with it.
  if (text.size() > UINT32_MAX) {
    // text[cut] is the first byte dropped; while it is a continuation byte the cut moves back, so
    // a character across the limit goes entirely.
    size_t cut = UINT32_MAX;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  const size_t n = text.size();
  const size_t fill = fill_to_8(n);
  Bytes out;
  out.reserve(24 + n + fill);
  out.assign({1, 2, 0, 0, 0, 0, 0, 0});
  put_le<uint64_t>(out, 8 + n + fill);
  put_le<uint32_t>(out, 0x80);
  put_le(out, static_cast<uint32_t>(n));
  put_text(out, text);
  out.resize(out.size() + fill);
  return out;
}

}  // namespace brumo::wire::serde9
