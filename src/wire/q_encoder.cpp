#include "wire/q_encoder.h"

#include <arrow/api.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "frame/dataframe.h"
#include "frame/dictionary_codes.h"
#include "value/q_size.h"
#include "wire/le_bytes.h"
#include "wire/q_types.h"

namespace brumo::wire {
namespace {

using arrow::Type;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this many rows a table's columns are encoded on the calling thread.
constexpr int64_t kParallelTableRows = 16384;
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

void put_vector_head(Bytes& out, uint8_t type, uint64_t count) {
  out.push_back(type);
  out.push_back(0);
  put_le(out, static_cast<uint32_t>(count));
}

void put_char_vector(Bytes& out, std::string_view text) {
  put_vector_head(out, q::kChar, text.size());
  put_text(out, text);
}

void put_symbol(Bytes& out, std::string_view text) {
  put_text(out, text);
  out.push_back(0);
}

int32_t q_date(int32_t days) {
  int32_t out;
  if (__builtin_sub_overflow(days, q::kEpochDays, &out)) return INT32_MIN;
  return out;
}
int32_t q_time(int64_t ns) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ns / 1000000))); }
double q_datetime(int64_t ms) { return static_cast<double>(q::sub_sat(ms, q::kEpochMillis)) / q::kDayMillis; }
int64_t q_timestamp(int64_t ns) { return q::sub_sat(ns, q::kEpochNanos); }

int64_t nanos_per_unit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1000000000;
    case arrow::TimeUnit::MILLI: return 1000000;
    case arrow::TimeUnit::MICRO: return 1000;
    default: return 1;
  }
}

// Writes every item of a chunk, nulls replaced by `null_value`, each
// converted by `conv`: one pass, straight into the output.
template <typename In, typename Out, typename Conv>
void put_converted(Bytes& out, const arrow::Array& chunk, Out null_value, Conv conv) {
  const int64_t n = chunk.length();
  if (n == 0) return;
  const In* values = chunk.data()->GetValues<In>(1);
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) * sizeof(Out));
  uint8_t* dst = out.data() + at;
  const bool nulls = chunk.null_count() > 0;
  for (int64_t i = 0; i < n; ++i, dst += sizeof(Out)) {
    const Out v = nulls && chunk.IsNull(i) ? null_value : conv(values[i]);
    store_le(dst, v);
  }
}

template <typename T>
void put_same(Bytes& out, const arrow::Array& chunk, T null_value) {
  if (chunk.null_count() == 0 && chunk.length() > 0) {
    put_bytes(out, chunk.data()->GetValues<T>(1), static_cast<size_t>(chunk.length()) * sizeof(T));
    return;
  }
  put_converted<T, T>(out, chunk, null_value, [](T v) { return v; });
}

// The texts of a string array of any layout, nulls as empty texts.
template <typename Visit>
void visit_texts(const arrow::Array& chunk, Visit visit) {
  auto each = [&](const auto& strings) {
    for (int64_t i = 0; i < strings.length(); ++i) visit(strings.IsNull(i) ? std::string_view() : strings.GetView(i));
  };
  switch (chunk.type_id()) {
    case Type::STRING: return each(static_cast<const arrow::StringArray&>(chunk));
    case Type::LARGE_STRING: return each(static_cast<const arrow::LargeStringArray&>(chunk));
    case Type::STRING_VIEW: return each(static_cast<const arrow::StringViewArray&>(chunk));
    default:
      for (int64_t i = 0; i < chunk.length(); ++i) visit(std::string_view());
  }
}

// Grows the output by n bytes at once and returns where they start.
uint8_t* grow(Bytes& out, size_t n) {
  const size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

// Texts as char vectors (a general list's items) or as NUL-ended symbols:
// sized in one pass, written in a second, with one growth of the output.
void put_texts(Bytes& out, const arrow::Array& chunk, bool as_symbols) {
  const size_t per_item = as_symbols ? 1 : 6;
  size_t total = 0;
  visit_texts(chunk, [&](std::string_view text) { total += text.size() + per_item; });
  uint8_t* dst = grow(out, total);
  visit_texts(chunk, [&](std::string_view text) {
    if (!as_symbols) {
      dst[0] = q::kChar;
      dst[1] = 0;
      store_le(dst + 2, static_cast<uint32_t>(text.size()));
      dst += 6;
    }
    if (!text.empty()) std::memcpy(dst, text.data(), text.size());
    dst += text.size();
    if (as_symbols) *dst++ = 0;
  });
}

// Symbols from their dictionary codes: the dictionary's texts are looked up
// once, the rows sized in one pass and copied in a second.
void put_symbols(Bytes& out, const arrow::Array& chunk) {
  const auto& dict_array = static_cast<const arrow::DictionaryArray&>(chunk);
  const std::vector<std::string_view> texts = frame::text_views(*dict_array.dictionary());
  const arrow::Array& indices = *dict_array.indices();
  size_t total = 0;
  frame::for_each_code(indices, [&](int64_t code) { total += frame::text_of_code(texts, code).size() + 1; });
  uint8_t* dst = grow(out, total);
  frame::for_each_code(indices, [&](int64_t code) {
    const std::string_view text = frame::text_of_code(texts, code);
    if (!text.empty()) std::memcpy(dst, text.data(), text.size());
    dst += text.size();
    *dst++ = 0;
  });
}

void put_guids(Bytes& out, const arrow::Array& chunk) {
  static const uint8_t kZero[16] = {};
  for (int64_t i = 0; i < chunk.length(); ++i) {
    std::string_view v;
    if (chunk.IsValid(i)) {
      if (chunk.type_id() == Type::BINARY) v = static_cast<const arrow::BinaryArray&>(chunk).GetView(i);
      else if (chunk.type_id() == Type::LARGE_BINARY) v = static_cast<const arrow::LargeBinaryArray&>(chunk).GetView(i);
      else v = static_cast<const arrow::BinaryViewArray&>(chunk).GetView(i);
    }
    put_bytes(out, v.size() == 16 ? static_cast<const void*>(v.data()) : kZero, 16);
  }
}

void put_booleans(Bytes& out, const arrow::Array& chunk) {
  const auto& b = static_cast<const arrow::BooleanArray&>(chunk);
  // The stored bit, also under a null: q booleans have no null.
  uint8_t* dst = grow(out, static_cast<size_t>(b.length()));
  for (int64_t i = 0; i < b.length(); ++i) dst[i] = b.Value(i) ? 1 : 0;
}

// The q vector type of an element type, or 0xFF when it has none.
uint8_t vector_type(const arrow::DataType& type) {
  switch (type.id()) {
    case Type::BOOL: return q::kBoolean;
    case Type::UINT8: return q::kByte;
    case Type::INT16: return q::kShort;
    case Type::INT32: return q::kInt;
    case Type::UINT32:
    case Type::INT64: return q::kLong;
    case Type::FLOAT: return q::kReal;
    case Type::DOUBLE: return q::kFloat;
    case Type::DATE32: return q::kDate;
    case Type::TIMESTAMP:
      switch (static_cast<const arrow::TimestampType&>(type).unit()) {
        case arrow::TimeUnit::MILLI: return q::kDatetime;
        case arrow::TimeUnit::MICRO:
        case arrow::TimeUnit::NANO: return q::kTimestamp;
        default: return 0xFF;
      }
    case Type::DURATION: return q::kTimespan;
    case Type::TIME64:
      return static_cast<const arrow::Time64Type&>(type).unit() == arrow::TimeUnit::NANO ? q::kTime : 0xFF;
    case Type::DICTIONARY: return q::kSymbol;
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::BINARY_VIEW: return q::kGuid;
    default: return 0xFF;
  }
}

// The items of one chunk of a fixed-width or symbol vector.
void put_items(Bytes& out, const arrow::Array& chunk) {
  const auto& type = *chunk.type();
  switch (type.id()) {
    case Type::BOOL: return put_booleans(out, chunk);
    case Type::UINT8: return put_same<uint8_t>(out, chunk, 0);
    case Type::INT16: return put_same<int16_t>(out, chunk, INT16_MIN);
    case Type::INT32: return put_same<int32_t>(out, chunk, INT32_MIN);
    case Type::UINT32:
      return put_converted<uint32_t, int64_t>(out, chunk, INT64_MIN, [](uint32_t v) { return int64_t{v}; });
    case Type::INT64: return put_same<int64_t>(out, chunk, INT64_MIN);
    case Type::DURATION: {
      // A timespan counts nanoseconds: coarser units are scaled, so that a
      // q peer reads the same span of time.
      const int64_t factor = nanos_per_unit(static_cast<const arrow::DurationType&>(type).unit());
      if (factor == 1) return put_same<int64_t>(out, chunk, INT64_MIN);
      return put_converted<int64_t, int64_t>(out, chunk, INT64_MIN,
                                             [factor](int64_t v) { return q::mul_sat(v, factor); });
    }
    case Type::FLOAT: return put_same<float>(out, chunk, kNaNf);
    case Type::DOUBLE: return put_same<double>(out, chunk, kNaN);
    case Type::DATE32: return put_converted<int32_t, int32_t>(out, chunk, INT32_MIN, q_date);
    case Type::TIME64: return put_converted<int64_t, int32_t>(out, chunk, INT32_MIN, q_time);
    case Type::TIMESTAMP:
      switch (static_cast<const arrow::TimestampType&>(type).unit()) {
        case arrow::TimeUnit::MILLI: return put_converted<int64_t, double>(out, chunk, kNaN, q_datetime);
        case arrow::TimeUnit::MICRO:
          return put_converted<int64_t, int64_t>(out, chunk, INT64_MIN,
                                                 [](int64_t us) { return q_timestamp(q::mul_sat(us, 1000)); });
        default: return put_converted<int64_t, int64_t>(out, chunk, INT64_MIN, q_timestamp);
      }
    case Type::DICTIONARY: return put_symbols(out, chunk);
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::BINARY_VIEW: return put_guids(out, chunk);
    default: return;
  }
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

template <typename ListArray>
void put_list_rows(Bytes& out, const ListArray& list, uint8_t inner_type) {
  const auto& values = *list.values();
  for (int64_t i = 0; i < list.length(); ++i) {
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
  if (n > static_cast<uint64_t>(INT32_MAX)) return BrumoErr::OverLengthErr();
  switch (type->id()) {
    case Type::NA:
      if (n > 0) return BrumoErr::NotSupportedSeriesTypeErr(type);
      put_vector_head(out, q::kGeneralList, 0);
      return {};
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::STRING_VIEW:
      put_vector_head(out, q::kGeneralList, n);
      for (const auto& chunk : data.chunks()) put_texts(out, *chunk, false);
      return {};
    case Type::FIXED_SIZE_LIST: {
      const auto& inner = static_cast<const arrow::FixedSizeListType&>(*type).value_type();
      if (inner->id() != Type::BOOL) {
        if (is_list_inner(inner->id())) return BrumoErr::NotSupportedNestedListTypeErr(inner);
        return BrumoErr::NotSupportedSeriesTypeErr(inner);
      }
      const int32_t w = static_cast<const arrow::FixedSizeListType&>(*type).list_size();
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
      if (!is_list_inner(inner->id())) return BrumoErr::NotSupportedSeriesTypeErr(inner);
      const uint8_t inner_type = vector_type(*inner);
      put_vector_head(out, q::kGeneralList, n);
      for (const auto& chunk : data.chunks()) {
        if (type->id() == Type::LIST) put_list_rows(out, static_cast<const arrow::ListArray&>(*chunk), inner_type);
        else put_list_rows(out, static_cast<const arrow::LargeListArray&>(*chunk), inner_type);
      }
      return {};
    }
    default: break;
  }
  const uint8_t q_type = vector_type(*type);
  if (q_type == 0xFF || (q_type == q::kSymbol && !is_text(static_cast<const arrow::DictionaryType&>(*type).value_type()->id())))
    return BrumoErr::NotSupportedSeriesTypeErr(type);
  if (q_type == q::kGuid) BRUMO_TRY(check_guids(data));
  put_vector_head(out, q_type, n);
  for (const auto& chunk : data.chunks()) put_items(out, *chunk);
  return {};
}

Status put_object(Bytes& out, const OmbraObj& value);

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

void put_table_head(Bytes& out, const frame::DataFrame& df) {
  const size_t width = static_cast<size_t>(df.width());
  out.push_back(q::kTable);
  out.push_back(0);
  out.push_back(q::kDict);
  put_vector_head(out, q::kSymbol, width);
  for (const auto& name : df.column_names()) put_symbol(out, name);
  put_vector_head(out, q::kGeneralList, width);
}

// The items of a column whose memory already holds them as q writes them:
// one chunk, no null, a type stored as is. Empty when the column needs
// encoding.
std::optional<std::span<const uint8_t>> stored_items(const frame::Series& series) {
  const auto& data = *series.data();
  if (data.num_chunks() != 1 || data.null_count() != 0 || series.length() > INT32_MAX) return std::nullopt;
  const auto& type = *series.type();
  switch (type.id()) {
    case Type::UINT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::FLOAT:
    case Type::DOUBLE: break;
    case Type::DURATION:
      if (static_cast<const arrow::DurationType&>(type).unit() != arrow::TimeUnit::NANO) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  const auto& chunk = *data.chunk(0)->data();
  const size_t width = static_cast<size_t>(type.byte_width());
  if (chunk.length == 0) return std::span<const uint8_t>();
  if (chunk.buffers.size() < 2 || chunk.buffers[1] == nullptr) return std::nullopt;
  const uint8_t* start = chunk.buffers[1]->data() + static_cast<size_t>(chunk.offset) * width;
  return std::span<const uint8_t>(start, static_cast<size_t>(chunk.length) * width);
}

// Every column is encoded before any is appended, so a failing column
// leaves nothing half written. With a runner, the columns are encoded on
// its threads, each into a buffer of its own, and copied into place there.
Status put_table(Bytes& out, const frame::DataFrame& df, const ParallelRunner* runner) {
  const size_t width = static_cast<size_t>(df.width());
  std::vector<Result<Bytes>> columns(width, Result<Bytes>(Bytes{}));
  auto encode = [&](size_t i) { columns[i] = encode_q_column(df.column(static_cast<int>(i))); };
  const bool parallel = runner != nullptr && *runner && width > 1 && df.height() >= kParallelTableRows;
  if (parallel) {
    (*runner)(width, encode);
  } else {
    for (size_t i = 0; i < width; ++i) encode(i);
  }
  for (auto& column : columns)
    if (!column.ok()) return column.error();
  put_table_head(out, df);
  std::vector<size_t> starts(width);
  size_t total = 0;
  for (size_t i = 0; i < width; ++i) {
    starts[i] = total;
    total += columns[i]->size();
  }
  uint8_t* dst = grow(out, total);
  auto place = [&](size_t i) {
    if (!columns[i]->empty()) std::memcpy(dst + starts[i], columns[i]->data(), columns[i]->size());
    *columns[i] = Bytes{};
  };
  if (parallel) {
    (*runner)(width, place);
  } else {
    for (size_t i = 0; i < width; ++i) place(i);
  }
  return {};
}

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
      for (const auto& item : items) BRUMO_TRY(put_object(out, item));
      return {};
    }
    case Kind::Dict: return put_dict(out, value.get<Kind::Dict>());
    case Kind::DataFrame: return put_table(out, value.get<Kind::DataFrame>(), nullptr);
    case Kind::Series: return put_series(out, value.get<Kind::Series>());
    default: return BrumoErr::NotAbleToSerializeErr(type_name(value));
  }
}

}  // namespace

Status append_q_object(Bytes& out, const OmbraObj& value, uint64_t size, const ParallelRunner* runner) {
  out.reserve(out.size() + size);
  if (value.kind() == Kind::DataFrame) return put_table(out, value.get<Kind::DataFrame>(), runner);
  return put_object(out, value);
}

uint64_t QPieces::size() const {
  uint64_t total = 0;
  for (auto piece : views) total += piece.size();
  return total;
}

Status append_q_table_pieces(QPieces& pieces, const frame::DataFrame& df, const ParallelRunner* runner) {
  const size_t width = static_cast<size_t>(df.width());
  std::vector<std::optional<std::span<const uint8_t>>> stored(width);
  std::vector<Result<uint64_t>> sizes(width, Result<uint64_t>(uint64_t{0}));
  std::vector<Result<Bytes>> columns(width, Result<Bytes>(Bytes{}));
  auto encode = [&](size_t i) {
    const frame::Series& column = df.column(static_cast<int>(i));
    sizes[i] = series_q_size(column);
    if (!sizes[i].ok()) return;
    stored[i] = stored_items(column);
    if (stored[i]) {
      Bytes head;
      put_vector_head(head, vector_type(*column.type()), static_cast<uint64_t>(column.length()));
      columns[i] = std::move(head);
    } else {
      columns[i] = encode_q_series(column, *sizes[i]);
    }
  };
  if (runner != nullptr && *runner && width > 1 && df.height() >= kParallelTableRows) {
    (*runner)(width, encode);
  } else {
    for (size_t i = 0; i < width; ++i) encode(i);
  }
  // Refusals in the order a sizing of the whole table before encoding
  // would give them: every column's size first, then every encoding.
  for (auto& size : sizes)
    if (!size.ok()) return size.error();
  for (auto& column : columns)
    if (!column.ok()) return column.error();
  Bytes head;
  put_table_head(head, df);
  pieces.add(std::move(head));
  for (size_t i = 0; i < width; ++i) {
    pieces.add(std::move(*columns[i]));
    if (stored[i] && !stored[i]->empty()) pieces.views.push_back(*stored[i]);
  }
  return {};
}

Result<std::vector<uint8_t>> encode_q_object(const OmbraObj& value, const ParallelRunner* runner) {
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, q_size(value));
  Bytes out;
  BRUMO_TRY(append_q_object(out, value, size, runner));
  return out;
}

Result<std::vector<uint8_t>> encode_q_series(const frame::Series& series, uint64_t capacity) {
  Bytes out;
  out.reserve(capacity);
  BRUMO_TRY(put_series(out, series));
  return out;
}

Status encode_q_list_items(const std::vector<const OmbraObj*>& values, std::vector<uint8_t>& out) {
  for (const OmbraObj* value : values) {
    BRUMO_ASSIGN_OR_RETURN(Bytes item, encode_q_object(*value));
    put_bytes(out, item.data(), item.size());
  }
  return {};
}

Result<std::vector<uint8_t>> encode_q_column(const frame::Series& column) {
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, series_q_size(column));
  return encode_q_series(column, size);
}

}  // namespace brumo::wire
