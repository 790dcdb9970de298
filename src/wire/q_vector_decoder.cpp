/*
 * Turns the vectors of a q message into Arrow arrays wrapped as series. A vector's bytes start
 * with one byte and a 32-bit little-endian count, so its items begin at offset 5. q_vector_extent
 * finds where a vector ends, and decode_q_vector then picks the fixed-width, char, symbol or list
 * conversion. Lists of char vectors take two steps: walk_char_list checks the heads and records
 * offsets, char_list_column copies the texts. InPlaceColumn is a second route for fixed-width
 * columns: make, fill the items, convert_to as rows arrive, then finish. It uses the same null
 * tests and value rules as fixed_items, and the two must stay in step.
 */
#include "wire/q_vector_decoder.h"

#include <arrow/api.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <optional>

#include <arrow/util/bit_util.h>

#include "frame/column/arrow_status.h"
#include "frame/symbols/symbols.h"
#include "wire/item_scan.h"
#include "wire/le_bytes.h"
#include "wire/q_symbol_column.h"
#include "wire/q_types.h"
#include "wire/wire_utf8.h"

namespace brumo::wire {
namespace {

using Span = std::span<const uint8_t>;
using ArrayPtr = std::shared_ptr<arrow::Array>;

// Bounds in days since 1970-01-01. A converted date beyond them becomes the nearer bound and does
// not turn into a null.
constexpr int32_t kMinDate = -96465658;
constexpr int32_t kMaxDate = 95026601;

// The result names the series and the item field of list columns. The comparison keeps numbers
// from 20 on from reading past the table.
const char* type_name_of(uint8_t type) {
  static constexpr const char* kNames[20] = {"",     "boolean", "guid",      "",     "byte",     "short",    "int",
                                             "long", "real",    "float",     "char", "symbol",   "timestamp", "",
                                             "date", "datetime", "timespan", "minute", "second", "time"};
  return type < 20 ? kNames[type] : "";
}

// Item types a general list may hold. Each has a non-zero width in kItemWidth, so an item's end
// follows from its count alone; symbols have no such width and are refused.
bool list_item_type(uint8_t t) { return t == 1 || (t >= 4 && t <= 10) || t == 12; }

// Rows of one slice of a long vector converted on the runner's threads: a
// multiple of 8, so that slices never share a byte of the validity bitmap.
constexpr uint64_t kSliceRows = 65536;

// Calls fn(k, begin, end) for every slice of rows [0, n): on the runner's
// threads when the vector is long enough to be worth cutting.
class RowSlices {
 public:
  // Cutting starts at two full slices, 131072 rows, and the count is rounded up: 200000 rows give
  // 4 slices, the last one covering rows 196608 to 200000. A null or empty runner gives a single
  // slice.
  RowSlices(uint64_t n, const ParallelRunner* runner)
      : n_(n), runner_(runner), count_(runner && *runner && n >= 2 * kSliceRows ? (n + kSliceRows - 1) / kSliceRows : 1) {}
  size_t count() const { return count_; }
  // Callers read what the slices wrote as soon as this returns, so the runner must have finished
  // every call by then. Calls may overlap, so fn may write only to its own rows or to element k of
  // a shared vector.
  template <typename Fn>
  void each(Fn fn) const {
    auto one = [&](size_t k) {
      const uint64_t begin = k * kSliceRows;
      // A single slice runs to n_, not to kSliceRows: an uncut vector of 100000 rows would
      // otherwise stop at row 65536.
      fn(k, begin, count_ == 1 ? n_ : std::min(n_, begin + kSliceRows));
    };
    if (count_ == 1) return one(0);
    (*runner_)(count_, one);
  }

 private:
  uint64_t n_;
  const ParallelRunner* runner_;
  size_t count_;
};

// Values of type Out converted from n items of In, with a validity bitmap
// only when some item is a null.
// `kSame`: the items are stored as they arrive, and a slice without a null
// is one block copy.
template <typename In, typename Out, typename IsNull, typename Conv, bool kSame = false>
Result<ArrayPtr> convert(std::shared_ptr<arrow::DataType> type, const uint8_t* src, uint64_t n, IsNull is_null,
                         Conv conv, const ParallelRunner* runner = nullptr) {
  // The buffer starts uninitialised; the passes below write every row, nulls included.
  FRAME_ASSIGN_OR_RETURN(auto values, arrow::AllocateBuffer(static_cast<int64_t>(n * sizeof(Out))));
  auto* out = reinterpret_cast<Out*>(values->mutable_data());
  const RowSlices slices(n, runner);
  // One byte per slice, not a vector<bool>, whose packed bits would be shared between threads.
  std::vector<uint8_t> has_nulls(slices.count(), 0);
  // Most columns hold no null: a first pass over a slice finds out, and
  // then its values are converted in a loop without branches, which the
  // compiler vectorises. The slice is still in cache for the second pass.
  slices.each([&](size_t k, uint64_t begin, uint64_t end) {
    bool any_null = false;
    // The results are OR-ed without leaving the loop early, since an exit test would keep the loop
    // from being vectorised.
    for (uint64_t i = begin; i < end; ++i) any_null |= is_null(load_le<In>(src + i * sizeof(In)));
    if (!any_null) {
      if constexpr (kSame) {
        std::memcpy(out + begin, src + begin * sizeof(In), (end - begin) * sizeof(In));
      } else {
        for (uint64_t i = begin; i < end; ++i) out[i] = conv(load_le<In>(src + i * sizeof(In)));
      }
      return;
    }
    has_nulls[k] = 1;
    for (uint64_t i = begin; i < end; ++i) {
      const In v = load_le<In>(src + i * sizeof(In));
      // A null row holds zero in the values, not its q marker, and conv is not called on it.
      // Conversions may therefore rely on never seeing a null, as datetime_nanos does with NaN.
      out[i] = is_null(v) ? Out{} : conv(v);
    }
  });
  // Without nulls the array gets no bitmap at all, which Arrow reads as every row being valid.
  if (std::find(has_nulls.begin(), has_nulls.end(), 1) == has_nulls.end())
    return arrow::MakeArray(
        arrow::ArrayData::Make(std::move(type), static_cast<int64_t>(n), {nullptr, std::move(values)}, 0));
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity, arrow::AllocateBitmap(static_cast<int64_t>(n)));
  uint8_t* bits = validity->mutable_data();
  // A set bit means valid, so the bitmap starts full and the pass below only has to clear the bits
  // of nulls.
  std::memset(bits, 0xFF, static_cast<size_t>(validity->size()));
  std::vector<int64_t> nulls(slices.count(), 0);
  slices.each([&](size_t k, uint64_t begin, uint64_t end) {
    // Slices found clean in the first pass need no second look, as their bits are already right.
    if (!has_nulls[k]) return;
    for (uint64_t i = begin; i < end; ++i) {
      if (!is_null(load_le<In>(src + i * sizeof(In)))) continue;
      arrow::bit_util::ClearBit(bits, static_cast<int64_t>(i));
      // Each slice counts its own nulls and the sums are added up afterwards, so no counter is
      // shared between threads.
      ++nulls[k];
    }
  });
  int64_t null_count = 0;
  for (int64_t count : nulls) null_count += count;
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), static_cast<int64_t>(n),
                                                 {std::move(validity), std::move(values)}, null_count));
}

// For types whose wire form is already the Arrow value. A slice with nulls still goes row by row,
// because the null markers have to be replaced by zero.
template <typename T>
Result<ArrayPtr> same(std::shared_ptr<arrow::DataType> type, const uint8_t* src, uint64_t n, auto is_null,
                      const ParallelRunner* runner) {
  auto as_is = [](T v) { return v; };
  return convert<T, T, decltype(is_null), decltype(as_is), true>(std::move(type), src, n, is_null, as_is, runner);
}

// The null tests are function objects, not functions: passed by pointer
// they would stop the conversion loops from being inlined and vectorised.
template <typename T>
constexpr auto int_null_or_inf = [](T v) {
  // For int16 the nulls are -32768, -32767 and 32767: q's null and its two infinities.
  return v == std::numeric_limits<T>::min() || v == std::numeric_limits<T>::min() + 1 ||
         v == std::numeric_limits<T>::max();
};
template <typename T>
constexpr auto int_null = [](T v) { return v == std::numeric_limits<T>::min(); };
template <typename T>
constexpr auto never = [](T) { return false; };

// Integers: null only at their minimum inside a general list, also at the
// infinities elsewhere.
template <typename T>
Result<ArrayPtr> same_int(std::shared_ptr<arrow::DataType> type, const uint8_t* src, uint64_t n, bool in_list,
                          const ParallelRunner* runner) {
  // The same bytes give different columns depending on where they stand: a short 32767 stays a
  // value inside a list and becomes a null in a plain vector.
  if (in_list) return same<T>(std::move(type), src, n, int_null<T>, runner);
  return same<T>(std::move(type), src, n, int_null_or_inf<T>, runner);
}

int64_t datetime_nanos(double days) {
  // Infinities skip the epoch shift, so they end up at the ends of the range and not at a wrapped
  // instant.
  if (std::isinf(days)) return days > 0 ? INT64_MAX : -INT64_MAX;
  const double ms = std::round(days * static_cast<double>(q::kDayMillis));
  int64_t r;
  // Casting a double outside the int64 range is undefined, so the bounds are tested first. The
  // upper test is >= because 2^63 itself is a double but not an int64.
  if (ms >= 9223372036854775808.0) r = INT64_MAX;
  else if (ms < -9223372036854775808.0) r = INT64_MIN;
  else r = static_cast<int64_t>(ms);
  // Two's-complement wrap-around, as the format's readers do.
  return static_cast<int64_t>(static_cast<uint64_t>(r) * 1000000u + static_cast<uint64_t>(q::kEpochNanos));
}

int64_t time_nanos(int32_t v, int64_t factor) {
  // The product saturates before it is clamped, so a huge count cannot wrap into a plausible time.
  // Negative times become midnight, and minute 1500 (25:00) becomes the last nanosecond of the
  // day.
  return std::clamp<int64_t>(q::mul_sat(v, factor), 0, q::kLastNanoOfDay);
}

// The items of a fixed-width vector of `type` as an Arrow array. Inside a
// general list, integers are null only at their minimum. Long vectors are
// converted in slices on the runner's threads when one is given.
Result<ArrayPtr> fixed_items(uint8_t type, const uint8_t* src, uint64_t n, bool in_list,
                             const ParallelRunner* runner = nullptr) {
  switch (type) {
    // Arrow packs booleans into bits, so this goes through a builder on the calling thread even
    // when a runner is given. Only the byte 1 counts as true.
    case q::kBoolean: {
      arrow::BooleanBuilder builder;
      FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(n)));
      for (uint64_t i = 0; i < n; ++i) builder.UnsafeAppend(src[i] == 1);
      FRAME_ASSIGN_OR_RETURN(auto array, builder.Finish());
      return array;
    }
    case q::kGuid: {
      FRAME_ASSIGN_OR_RETURN(auto offsets, arrow::AllocateBuffer(static_cast<int64_t>((n + 1) * 4)));
      auto* o = reinterpret_cast<int32_t*>(offsets->mutable_data());
      // Binary arrays have 32-bit offsets, so at most 134217727 guids fit. The test comes before
      // the offsets are filled, so none of them can wrap.
      if (n * 16 > static_cast<uint64_t>(INT32_MAX)) return BrumoErr::OverLengthErr();
      for (uint64_t i = 0; i <= n; ++i) o[i] = static_cast<int32_t>(i * 16);
      FRAME_ASSIGN_OR_RETURN(auto data, arrow::AllocateBuffer(static_cast<int64_t>(n * 16)));
      std::memcpy(data->mutable_data(), src, n * 16);
      return arrow::MakeArray(arrow::ArrayData::Make(arrow::binary(), static_cast<int64_t>(n),
                                                     {nullptr, std::move(offsets), std::move(data)}, 0));
    }
    case q::kByte: return same<uint8_t>(arrow::uint8(), src, n, never<uint8_t>, runner);
    case q::kShort: return same_int<int16_t>(arrow::int16(), src, n, in_list, runner);
    case q::kInt: return same_int<int32_t>(arrow::int32(), src, n, in_list, runner);
    case q::kLong: return same_int<int64_t>(arrow::int64(), src, n, in_list, runner);
    case q::kReal: return same<float>(arrow::float32(), src, n, [](float v) { return std::isnan(v); }, runner);
    case q::kFloat: return same<double>(arrow::float64(), src, n, [](double v) { return std::isnan(v); }, runner);
    case q::kTimestamp:
      // Only the minimum is a null here. Positive infinity, INT64_MAX, saturates when the epoch is
      // added and stays INT64_MAX.
      return convert<int64_t, int64_t>(arrow::timestamp(arrow::TimeUnit::NANO), src, n, int_null<int64_t>,
                                       [](int64_t v) { return q::add_sat(v, q::kEpochNanos); }, runner);
    case q::kDate:
      return convert<int32_t, int32_t>(arrow::date32(), src, n, int_null<int32_t>, [](int32_t v) {
        int32_t d;
        // The sum can only overflow upwards, as the epoch distance is positive. INT32_MAX, q's
        // infinite date, therefore ends at kMaxDate, while day 0 becomes 10957.
        if (__builtin_add_overflow(v, q::kEpochDays, &d)) d = INT32_MAX;
        return std::clamp(d, kMinDate, kMaxDate);
      }, runner);
    case q::kDatetime:
      return convert<double, int64_t>(arrow::timestamp(arrow::TimeUnit::NANO), src, n,
                                      [](double v) { return std::isnan(v); }, datetime_nanos, runner);
    case q::kTimespan: return same<int64_t>(arrow::duration(arrow::TimeUnit::NANO), src, n, int_null<int64_t>, runner);
    case q::kMinute:
      // Four bytes on the wire become eight in the array; this holds for minutes, seconds and
      // times, and is why InPlaceColumn does not accept them.
      return convert<int32_t, int64_t>(arrow::time64(arrow::TimeUnit::NANO), src, n, int_null<int32_t>,
                                       [](int32_t v) { return time_nanos(v, 60000000000); }, runner);
    case q::kSecond:
      return convert<int32_t, int64_t>(arrow::time64(arrow::TimeUnit::NANO), src, n, int_null<int32_t>,
                                       [](int32_t v) { return time_nanos(v, 1000000000); }, runner);
    case q::kTime:
      return convert<int32_t, int64_t>(arrow::time64(arrow::TimeUnit::NANO), src, n, int_null<int32_t>,
                                       [](int32_t v) { return time_nanos(v, 1000000); }, runner);
    default: return BrumoErr::NotSupportedKListErr(type);
  }
}

// The Arrow type for each q type. Besides empty vectors, InPlaceColumn::finish uses it for columns
// with rows, so it has to agree with the types fixed_items produces. Month and unknown numbers
// give nullptr, which callers must rule out first.
std::shared_ptr<arrow::DataType> empty_type(uint8_t type) {
  switch (type) {
    case q::kGeneralList: return arrow::null();
    case q::kBoolean: return arrow::boolean();
    case q::kGuid: return arrow::binary();
    case q::kByte: return arrow::uint8();
    case q::kShort: return arrow::int16();
    case q::kInt: return arrow::int32();
    case q::kLong: return arrow::int64();
    case q::kReal: return arrow::float32();
    case q::kFloat: return arrow::float64();
    case q::kChar: return arrow::utf8();
    case q::kSymbol: return frame::symbol_type();
    case q::kTimestamp:
    case q::kDatetime: return arrow::timestamp(arrow::TimeUnit::NANO);
    case q::kDate: return arrow::date32();
    case q::kTimespan: return arrow::duration(arrow::TimeUnit::NANO);
    case q::kMinute:
    case q::kSecond:
    case q::kTime: return arrow::time64(arrow::TimeUnit::NANO);
    default: return nullptr;
  }
}

OmbraObj named(uint8_t type, ArrayPtr array) {
  return OmbraObj::series(frame::Series(type_name_of(type), std::move(array)));
}

// The builder copies the texts, so the views need to stay valid only during this call. Reserve
// makes room for the rows, not for their characters.
Result<ArrayPtr> string_array(const std::vector<std::string_view>& texts) {
  arrow::StringBuilder builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(texts.size())));
  for (auto t : texts) FRAME_RETURN_NOT_OK(builder.Append(t));
  FRAME_ASSIGN_OR_RETURN(auto array, builder.Finish());
  return array;
}

// The same bytes have two forms: one string for the whole vector, with invalid UTF-8 replaced, or
// as a column one row per byte.
Result<OmbraObj> char_vector(Span items, bool as_column) {
  std::string_view text(reinterpret_cast<const char*>(items.data()), items.size());
  if (!as_column) return OmbraObj::string(utf8_lossy(text));
  std::vector<std::string_view> chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte from 0x80 on is not valid UTF-8 by itself, so it cannot be a row of its own, even if
    // it would form a character with its neighbours.
    if (static_cast<uint8_t>(text[i]) >= 0x80)
      return BrumoErr::DeserializationErr("q char column: byte " + std::to_string(static_cast<uint8_t>(text[i])) +
                                          " is not a character");
    chars.push_back(text.substr(i, 1));
  }
  BRUMO_ASSIGN_OR_RETURN(auto array, string_array(chars));
  return named(q::kChar, std::move(array));
}

Result<OmbraObj> symbol_vector(Span items, uint64_t n, bool as_column) {
  std::vector<std::string_view> texts;
  // The count comes from the wire and may be in the billions. Each symbol takes at least its NUL,
  // so the byte count bounds what is reserved.
  texts.reserve(std::min<uint64_t>(n, items.size()));
  size_t at = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // After the last NUL, `at` equals the size, and the test keeps memchr off an empty rest. With
    // the bytes a, NUL, b, NUL, `at` goes 0, 2, 4, and a third symbol is refused as missing its
    // terminator.
    const void* nul = at < items.size() ? std::memchr(items.data() + at, 0, items.size() - at) : nullptr;
    if (!nul) return BrumoErr::DeserializationErr("q symbol vector: missing NUL terminator");
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - items.data());
    std::string_view t(reinterpret_cast<const char*>(items.data()) + at, end - at);
    if (!is_valid_utf8(t)) return BrumoErr::DeserializationErr("q symbol vector: invalid UTF-8");
    texts.push_back(t);
    at = end + 1;
  }
  // A column gets the engine's symbol type; a vector standing alone becomes a plain string array.
  if (as_column) {
    std::vector<std::optional<std::string_view>> values(texts.begin(), texts.end());
    BRUMO_ASSIGN_OR_RETURN(auto array, frame::make_symbol_array(values));
    return named(q::kSymbol, std::move(array));
  }
  BRUMO_ASSIGN_OR_RETURN(auto array, string_array(texts));
  return named(q::kSymbol, std::move(array));
}

// Whether the text starts inside a character (on a continuation byte).
inline bool continues(const uint8_t* text) { return (text[0] & 0xC0) == 0x80; }

// Reads only the 6-byte head of each item (type, one byte, count) and skips its text, summing the
// lengths into offsets. The caller must have bounded n by the bytes present and chosen an Offset
// wide enough for the sum.
template <typename Offset>
Result<CharListHeads> walk_heads(Span body, uint64_t pos, uint64_t n) {
  FRAME_ASSIGN_OR_RETURN(auto offset_buffer, arrow::AllocateBuffer(static_cast<int64_t>((n + 1) * sizeof(Offset))));
  auto* offsets = reinterpret_cast<Offset*>(offset_buffer->mutable_data());
  const uint8_t* src = body.data();
  const uint64_t size = body.size();
  // `at` moves through the body, `to` through the texts alone. For "ab", "" and "cde" the heads
  // lie at pos+5, pos+13 and pos+19, the walk ends at pos+28, and the offsets are 0, 2, 2, 5.
  uint64_t at = pos + 5, to = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (at >= size) return q_truncated(at, at + 6, size);
    // The type is tested before the head's full length, in the same order as in q_vector_extent,
    // so both report the same error for a head that is both wrong and cut off.
    if (src[at] != q::kChar) return BrumoErr::NotSupportedKMixedListErr(q::kChar, src[at]);
    if (size - at < 6) return q_truncated(at, at + 6, size);
    const uint64_t c = load_le<uint32_t>(src + at + 2);
    if (at + 6 + c > size) return q_truncated(at, at + 6 + c, size);
    offsets[i] = static_cast<Offset>(to);
    to += c;
    at += 6 + c;
  }
  offsets[n] = static_cast<Offset>(to);
  return CharListHeads{pos, at, n, std::shared_ptr<arrow::Buffer>(std::move(offset_buffer)), sizeof(Offset) == 8};
}

// The texts of walked heads copied after one another into a buffer of
// their size, and checked as UTF-8 a slice at a time, with every item's
// start on a character boundary: then every item is. Long columns are
// copied and checked in slices on the runner's threads.
template <typename Offset>
Result<ArrayPtr> char_list_array(Span body, const CharListHeads& heads, const ParallelRunner* runner) {
  const uint64_t n = heads.n;
  const auto* offsets = reinterpret_cast<const Offset*>(heads.offsets->data());
  FRAME_ASSIGN_OR_RETURN(auto data_buffer, arrow::AllocateBuffer(static_cast<int64_t>(offsets[n])));
  uint8_t* data = data_buffer->mutable_data();
  // Item i's text lies after the heads of items 0..i.
  const uint8_t* texts = body.data() + heads.start + 5 + 6;
  const RowSlices slices(n, runner);
  std::vector<uint8_t> bad(slices.count(), 0);
  slices.each([&](size_t k, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) {
      const uint64_t start = static_cast<uint64_t>(offsets[i]);
      const uint64_t length = static_cast<uint64_t>(offsets[i + 1]) - start;
      // An empty item has no first byte to test, and at the end of the list its start would lie
      // past the buffer.
      if (length == 0) continue;
      // For "ab", "" and "cde", item 2 is at 6 * 2 + 2 = 14 bytes past the first text, which is
      // pos+25, right behind its head at pos+19.
      std::memcpy(data + start, texts + 6 * i + start, length);
      // Checking the joined texts alone would miss a character split between two items: one ending
      // in C3 and the next starting with A9 read as a valid "é" together.
      if (continues(data + start)) bad[k] = 1;
    }
    // A slice's texts are one contiguous run, so a single check covers them. A character cut at
    // the slice's end fails it too.
    const uint64_t from = static_cast<uint64_t>(offsets[begin]);
    const uint64_t until = static_cast<uint64_t>(offsets[end]);
    if (!bad[k] && !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data) + from, until - from)))
      bad[k] = 1;
  });
  if (std::find(bad.begin(), bad.end(), 1) != bad.end())
    return BrumoErr::DeserializationErr("q list of char vectors: invalid UTF-8");
  auto type = sizeof(Offset) == 4 ? arrow::utf8() : arrow::large_utf8();
  // The array shares the offset buffer of the heads and does not copy it, so the offsets must not
  // be changed afterwards.
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), static_cast<int64_t>(n),
                                                 {nullptr, heads.offsets, std::move(data_buffer)}, 0));
}

Result<OmbraObj> text_column(Span bytes, const ParallelRunner* runner) {
  BRUMO_ASSIGN_OR_RETURN(CharListHeads heads, walk_char_list(bytes, 0));
  BRUMO_ASSIGN_OR_RETURN(frame::Series column, char_list_column(bytes, heads, runner));
  return OmbraObj::series(std::move(column));
}

// A general list of n vectors of one type t (checked by the extent).
Result<OmbraObj> list_of_vectors(Span bytes, uint64_t n) {
  // Needs n > 0 and items already checked for type and length: the loop below reads counts and
  // copies values without testing bounds.
  const uint8_t t = bytes[5];
  const uint64_t width = q::kItemWidth[t];
  std::vector<int64_t> offsets{0};
  offsets.reserve(n + 1);
  std::vector<uint8_t> values;
  uint64_t at = 5;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t c = load_le<uint32_t>(bytes.data() + at + 2);
    // The heads are dropped and the values joined, while the offsets count items, not bytes: longs
    // (1 2) and (3) give 24 bytes of values and offsets 0, 2, 3.
    put_bytes(values, bytes.data() + at + 6, c * width);
    offsets.push_back(offsets.back() + static_cast<int64_t>(c));
    at += 6 + c * width;
  }
  const uint64_t total = static_cast<uint64_t>(offsets.back());
  if (t == q::kChar) {
    std::vector<std::string_view> texts;
    texts.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      std::string_view s(reinterpret_cast<const char*>(values.data()) + offsets[i],
                         static_cast<size_t>(offsets[i + 1] - offsets[i]));
      if (!is_valid_utf8(s)) return BrumoErr::DeserializationErr("q list of char vectors: invalid UTF-8");
      texts.push_back(s);
    }
    BRUMO_ASSIGN_OR_RETURN(auto array, string_array(texts));
    return named(q::kChar, std::move(array));
  }
  // All items are converted in one go as a single vector, with the null rule for lists, so
  // infinities stay values.
  BRUMO_ASSIGN_OR_RETURN(auto inner, fixed_items(t, values.data(), total, true));
  auto field = arrow::field(type_name_of(t), inner->type());
  // Arrow's list type has 32-bit offsets; beyond INT32_MAX values in total the column becomes a
  // large_list instead.
  if (total > static_cast<uint64_t>(INT32_MAX)) {
    auto offset_buffer = arrow::Buffer::FromVector(std::move(offsets));
    auto list = std::make_shared<arrow::LargeListArray>(arrow::large_list(field), static_cast<int64_t>(n),
                                                        offset_buffer, inner);
    return named(t, list);
  }
  std::vector<int32_t> small(offsets.begin(), offsets.end());
  auto list = std::make_shared<arrow::ListArray>(arrow::list(field), static_cast<int64_t>(n),
                                                 arrow::Buffer::FromVector(std::move(small)), inner);
  return named(t, list);
}

// Whether any of rows [begin, end) is a null, in blocks of a fixed count
// so that the compiler turns each block into vector instructions.
template <typename In, typename IsNull>
bool any_null_in(const uint8_t* items, uint64_t begin, uint64_t end, IsNull is_null) {
  constexpr uint64_t kBlock = 32;
  uint64_t i = begin;
  // The exit test sits between blocks, never inside one. 70 rows are two blocks of 32 and a tail
  // of 6.
  for (; i + kBlock <= end; i += kBlock) {
    unsigned hits = 0;
    for (uint64_t k = 0; k < kBlock; ++k) hits |= is_null(load_le<In>(items + (i + k) * sizeof(In))) ? 1u : 0u;
    if (hits != 0) return true;
  }
  bool hit = false;
  for (; i < end; ++i) hit |= is_null(load_le<In>(items + i * sizeof(In)));
  return hit;
}

// Rows [begin, end) of `items`, read as In, converted to Out where they
// lie (one width): nulls become Out{} and clear their bit of `bits`, made
// all set at the first null. Returns the nulls met, or -1 when no memory
// was left for the bits. With `kSame` the items are already their values
// and only nulls are written.
template <typename In, typename Out, bool kSame, typename IsNull, typename Conv>
int64_t convert_in_place(uint8_t* items, uint64_t begin, uint64_t end, IsNull is_null, Conv conv,
                         std::shared_ptr<arrow::ResizableBuffer>& bits, uint64_t n) {
  // With one width, row i is overwritten only after it was itself read. A wider Out would run over
  // rows not yet converted.
  static_assert(sizeof(In) == sizeof(Out));
  // A range without nulls leaves `bits` alone: it is either still absent or already has these
  // rows' bits set.
  if (!any_null_in<In>(items, begin, end, is_null)) {
    if constexpr (!kSame) {
      constexpr uint64_t kBlock = 32;
      auto one = [&](uint64_t i) {
        const Out v = conv(load_le<In>(items + i * sizeof(In)));
        std::memcpy(items + i * sizeof(Out), &v, sizeof(Out));
      };
      uint64_t i = begin;
      for (; i + kBlock <= end; i += kBlock)
        for (uint64_t k = 0; k < kBlock; ++k) one(i + k);
      for (; i < end; ++i) one(i);
    }
    return 0;
  }
  if (bits == nullptr) {
    // The bitmap covers all n rows of the column, not just this range, because later calls go on
    // clearing bits in it.
    auto made = arrow::AllocateResizableBuffer(static_cast<int64_t>(arrow::bit_util::BytesForBits(static_cast<int64_t>(n))));
    // At this point no row of the range has been changed.
    if (!made.ok()) return -1;
    bits = std::move(*made);
    std::memset(bits->mutable_data(), 0xFF, static_cast<size_t>(bits->size()));
  }
  int64_t nulls = 0;
  for (uint64_t i = begin; i < end; ++i) {
    const In v = load_le<In>(items + i * sizeof(In));
    Out out{};
    if (is_null(v)) {
      arrow::bit_util::ClearBit(bits->mutable_data(), static_cast<int64_t>(i));
      ++nulls;
    } else {
      out = conv(v);
    }
    // Values go in and out by memcpy, since the same bytes are read as In and written as Out.
    std::memcpy(items + i * sizeof(Out), &out, sizeof(Out));
  }
  return nulls;
}

template <typename T>
constexpr auto as_is = [](T v) { return v; };

}  // namespace

// The numbers are offsets into the span that the caller was walking, not into the whole message.
BrumoErr q_truncated(uint64_t start, uint64_t end, uint64_t size) {
  return BrumoErr::DeserializationErr("truncated q object: need " + std::to_string(start) + ".." +
                                      std::to_string(end) + " but body length is " + std::to_string(size));
}

// Returns the offset just past the vector that starts at pos. Symbols and lists are walked, so
// their end lies within the body; for fixed-width types it is computed from the count and may lie
// beyond it, so the caller has to compare. Three longs at pos 10 end at 15 + 24 = 39.
Result<uint64_t> q_vector_extent(std::span<const uint8_t> body, uint64_t pos, uint8_t type) {
  // pos is compared first because the unsigned subtraction would wrap for a pos past the end.
  if (pos > body.size() || body.size() - pos < 5) return q_truncated(pos, pos + 5, body.size());
  const uint64_t n = load_le<uint32_t>(body.data() + pos + 1);
  const uint64_t s = pos + 5;
  if (type == q::kSymbol) {
    if (s > body.size()) return q_truncated(s, s + 1, body.size());
    const size_t end = after_nth_zero(body.data() + s, body.size() - s, n);
    // A result beyond the searched range means that fewer than n NULs were found.
    if (end > body.size() - s) {
      // Short of NULs: the refusal names where the unended symbol starts.
      const void* last = memrchr(body.data() + s, 0, body.size() - s);
      const uint64_t at = last ? static_cast<uint64_t>(static_cast<const uint8_t*>(last) - body.data()) + 1 : s;
      return q_truncated(at, body.size() + 1, body.size());
    }
    return s + end;
  }
  if (type == q::kGeneralList) {
    // An empty list has no first item whose type could be read.
    if (n == 0) return s;
    if (s >= body.size()) return q_truncated(s, s + 1, body.size());
    const uint8_t t = body[s];
    // Only the first item's type is looked up; the loop then holds every item to that same type.
    if (!list_item_type(t)) return BrumoErr::NotSupportedKNestedListErr(t);
    uint64_t at = s;
    for (uint64_t i = 0; i < n; ++i) {
      if (at >= body.size()) return q_truncated(at, at + 6, body.size());
      if (body[at] != t) return BrumoErr::NotSupportedKMixedListErr(t, body[at]);
      if (body.size() - at < 6) return q_truncated(at, at + 6, body.size());
      const uint64_t c = load_le<uint32_t>(body.data() + at + 2);
      // Count and width are small enough for the sum to stay well inside 64 bits, so an absurd
      // count fails the next test and does not wrap round it.
      const uint64_t end = at + 6 + c * q::kItemWidth[t];
      if (end > body.size()) return q_truncated(at, end, body.size());
      at = end;
    }
    return at;
  }
  if (type == 3 || type >= 20) return BrumoErr::NotSupportedKListErr(type);
  // Month passes here by its width, so its end can be found although decode_q_vector refuses to
  // convert it.
  return s + n * q::kItemWidth[type];
}

Result<OmbraObj> decode_q_vector(std::span<const uint8_t> bytes, uint8_t type, bool as_column,
                                 const ParallelRunner* runner) {
  // Refusing these first keeps the later lookups in order: kItemWidth is indexed below 20 and
  // empty_type has a type for whatever remains.
  if (type == 3 || type == q::kMonth || type >= 20) return BrumoErr::NotSupportedKListErr(type);
  if (bytes.size() < 5) return q_truncated(0, 5, bytes.size());
  const uint64_t n = load_le<uint32_t>(bytes.data() + 1);
  const Span items = bytes.subspan(5);
  // Settled before as_column is looked at, so an empty char vector gives an empty series either
  // way.
  if (n == 0) {
    auto empty = arrow::MakeEmptyArray(empty_type(type));
    if (!empty.ok()) return frame::from_arrow(empty.status());
    return named(type, *empty);
  }
  switch (type) {
    case q::kChar:
      if (items.size() < n) return q_truncated(5, 5 + n, bytes.size());
      return char_vector(items.first(n), as_column);
    case q::kSymbol: return symbol_vector(items, n, as_column);
    case q::kGeneralList: {
      // Char vectors are checked as they are read.
      if (bytes.size() > 5 && bytes[5] == q::kChar) return text_column(bytes, runner);
      // The extent has walked the items; check again for direct callers.
      BRUMO_ASSIGN_OR_RETURN(uint64_t end, q_vector_extent(bytes, 0, q::kGeneralList));
      if (end > bytes.size()) return q_truncated(0, end, bytes.size());
      return list_of_vectors(bytes, n);
    }
    default: {
      // The product is taken in 64 bits, so even the largest count with 16-byte items cannot wrap
      // before it is compared.
      const uint64_t need = n * q::kItemWidth[type];
      if (items.size() < need) return q_truncated(5, 5 + need, bytes.size());
      BRUMO_ASSIGN_OR_RETURN(auto array, fixed_items(type, items.data(), n, false, runner));
      return named(type, std::move(array));
    }
  }
}

Result<CharListHeads> walk_char_list(std::span<const uint8_t> body, uint64_t pos) {
  if (pos > body.size() || body.size() - pos < 5) return q_truncated(pos, pos + 5, body.size());
  const uint64_t n = load_le<uint32_t>(body.data() + pos + 1);
  // Every item takes a head of 6 bytes: a count the bytes cannot hold is
  // refused by the extent's walk before anything is reserved for it.
  if (n > (body.size() - pos - 5) / 6) {
    // Run for its error, which names the first item that is cut off or of the wrong type.
    auto extent = q_vector_extent(body, pos, q::kGeneralList);
    if (!extent.ok()) return std::move(extent).error();
    return q_truncated(pos, *extent, body.size());
  }
  // The texts' bytes are bounded by what follows the heads; offsets of 32
  // bits whenever that bound fits them, else whenever the texts do.
  const uint64_t room = body.size() - pos - 5 - 6 * n;
  if (room <= static_cast<uint64_t>(INT32_MAX)) return walk_heads<int32_t>(body, pos, n);
  // The body may go on far beyond this list, so much room does not mean long texts. The walk uses
  // 64-bit offsets, and only their last value tells whether 32 bits would have done.
  BRUMO_ASSIGN_OR_RETURN(CharListHeads wide, walk_heads<int64_t>(body, pos, n));
  const auto* offsets = reinterpret_cast<const int64_t*>(wide.offsets->data());
  if (offsets[n] > INT32_MAX) return wide;
  FRAME_ASSIGN_OR_RETURN(auto narrow, arrow::AllocateBuffer(static_cast<int64_t>((n + 1) * sizeof(int32_t))));
  auto* out = reinterpret_cast<int32_t*>(narrow->mutable_data());
  // Offsets never decrease, so once the last one fits 32 bits they all do.
  for (uint64_t i = 0; i <= n; ++i) out[i] = static_cast<int32_t>(offsets[i]);
  wide.offsets = std::move(narrow);
  // char_list_column reads the offsets by this flag, so it has to change together with the buffer.
  wide.large = false;
  return wide;
}

// Must get the same body that the heads were walked in: their positions are used to find the texts
// without further bounds checks.
Result<frame::Series> char_list_column(std::span<const uint8_t> body, const CharListHeads& heads,
                                       const ParallelRunner* runner) {
  auto array = heads.large ? char_list_array<int64_t>(body, heads, runner) : char_list_array<int32_t>(body, heads, runner);
  if (!array.ok()) return std::move(array).error();
  return frame::Series(type_name_of(q::kChar), *std::move(array));
}

Result<frame::Series> decode_q_nested(std::span<const uint8_t> bytes, uint8_t type, const ParallelRunner* runner) {
  // Symbol columns first try decode_symbol_column. When it returns nothing, the general decoder
  // below takes over; when it returns an error, that error stands. Bytes too short for a count
  // also go below, which reports them as truncated.
  if (type == q::kSymbol && bytes.size() >= 5) {
    const uint64_t n = load_le<uint32_t>(bytes.data() + 1);
    if (auto array = decode_symbol_column(bytes.subspan(5), n, runner)) {
      if (!array->ok()) return array->error();
      return frame::Series(type_name_of(type), std::move(**array));
    }
  }
  BRUMO_ASSIGN_OR_RETURN(OmbraObj column, decode_q_vector(bytes, type, true, runner));
  return std::move(column).into_series();
}

}  // namespace brumo::wire

namespace brumo::wire {

// Types whose converted value is as wide as the wire item, so that conversion can overwrite it.
// Booleans shrink to bits, guids need offsets, and minutes, seconds and times grow to eight bytes.
bool InPlaceColumn::fits(uint8_t type) {
  switch (type) {
    case q::kByte:
    case q::kShort:
    case q::kInt:
    case q::kLong:
    case q::kReal:
    case q::kFloat:
    case q::kTimestamp:
    case q::kDate:
    case q::kDatetime:
    case q::kTimespan: return true;
    default: return false;
  }
}

// Lack of memory gives nullopt just like an unsuitable type or no rows, so a caller sees one
// answer, no in-place column, and not an error.
std::optional<InPlaceColumn> InPlaceColumn::make(uint8_t type, uint64_t n) {
  if (!fits(type) || n == 0) return std::nullopt;
  auto values = arrow::AllocateResizableBuffer(static_cast<int64_t>(n * q::kItemWidth[type]));
  if (!values.ok()) return std::nullopt;
  return InPlaceColumn(type, n, std::move(*values));
}

// Converts the rows from done_ up to end, whose bytes must have been received. Each row is
// converted once, as a second pass would add the epoch again; an end at or before done_ therefore
// does nothing. With done_ at 40, convert_to(64) handles 24 rows.
void InPlaceColumn::convert_to(uint64_t end) {
  end = std::min(end, n_);
  if (end <= done_ || nulls_ < 0) return;
  uint8_t* p = items();
  // Rows without a null, the usual case, in vector passes.
  uint8_t* from = p + done_ * q::kItemWidth[type_];
  const size_t count = static_cast<size_t>(end - done_);
  // Types without a case below stay false and take the row pass.
  bool clean = false;
  switch (type_) {
    case q::kLong: clean = !any_i64_among(from, count, INT64_MIN, INT64_MIN + 1, INT64_MAX); break;
    // The search takes three values; where only the minimum is a null, it is given three times.
    case q::kTimespan: clean = !any_i64_among(from, count, INT64_MIN, INT64_MIN, INT64_MIN); break;
    case q::kTimestamp:
      clean = !any_i64_among(from, count, INT64_MIN, INT64_MIN, INT64_MIN);
      // Added only once the range is known to be clean. Otherwise the rows must stay as received,
      // since the row pass adds the epoch itself.
      if (clean) add_sat_i64(from, count, q::kEpochNanos);
      break;
    case q::kInt: clean = !any_i32_among(from, count, INT32_MIN, INT32_MIN + 1, INT32_MAX); break;
    case q::kFloat: clean = !any_nan_f64(from, count); break;
    case q::kReal: clean = !any_nan_f32(from, count); break;
    default: break;
  }
  if (clean) {
    // nulls_ and validity_ need no change: a bitmap made earlier already has these rows' bits set.
    done_ = end;
    return;
  }
  int64_t met = 0;
  switch (type_) {
    // Every byte is a value, so there is nothing to convert or count.
    case q::kByte: break;
    case q::kShort: met = convert_in_place<int16_t, int16_t, true>(p, done_, end, int_null_or_inf<int16_t>, as_is<int16_t>, validity_, n_); break;
    case q::kInt: met = convert_in_place<int32_t, int32_t, true>(p, done_, end, int_null_or_inf<int32_t>, as_is<int32_t>, validity_, n_); break;
    case q::kLong: met = convert_in_place<int64_t, int64_t, true>(p, done_, end, int_null_or_inf<int64_t>, as_is<int64_t>, validity_, n_); break;
    case q::kReal:
      met = convert_in_place<float, float, true>(p, done_, end, [](float v) { return std::isnan(v); }, as_is<float>, validity_, n_);
      break;
    case q::kFloat:
      met = convert_in_place<double, double, true>(p, done_, end, [](double v) { return std::isnan(v); }, as_is<double>, validity_, n_);
      break;
    case q::kTimestamp:
      met = convert_in_place<int64_t, int64_t, false>(p, done_, end, int_null<int64_t>,
                                               [](int64_t v) { return q::add_sat(v, q::kEpochNanos); }, validity_, n_);
      break;
    case q::kDate:
      met = convert_in_place<int32_t, int32_t, false>(p, done_, end, int_null<int32_t>, [](int32_t v) {
        int32_t d;
        // The same overflow and clamping as in fixed_items, so a date does not depend on how its
        // column was received.
        if (__builtin_add_overflow(v, q::kEpochDays, &d)) d = INT32_MAX;
        return std::clamp(d, kMinDate, kMaxDate);
      }, validity_, n_);
      break;
    case q::kDatetime:
      met = convert_in_place<double, int64_t, false>(p, done_, end, [](double v) { return std::isnan(v); }, datetime_nanos, validity_, n_);
      break;
    case q::kTimespan: met = convert_in_place<int64_t, int64_t, true>(p, done_, end, int_null<int64_t>, as_is<int64_t>, validity_, n_); break;
    default: break;
  }
  // A failure to get the bitmap sticks: nulls_ stays -1, later calls return at once, and finish
  // reports the error.
  nulls_ = met < 0 ? -1 : nulls_ + met;
  done_ = end;
}

// Does not convert or check what is left, so convert_to must have reached the last row before. The
// series shares the values buffer with this object, which must not write to it afterwards.
Result<frame::Series> InPlaceColumn::finish() {
  if (nulls_ < 0) return BrumoErr::Err("no memory for a column's validity");
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls_ > 0) validity = validity_;
  auto data = arrow::ArrayData::Make(empty_type(type_), static_cast<int64_t>(n_), {std::move(validity), values_}, nulls_);
  return frame::Series(type_name_of(type_), arrow::MakeArray(std::move(data)));
}

}  // namespace brumo::wire
