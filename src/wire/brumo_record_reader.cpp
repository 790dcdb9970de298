// The reader of brumo value records. Input comes from peers and files:
// every length is tested against the bytes that must hold it before it is
// used, and nothing is reserved from a count that the bytes cannot back.
#include <arrow/api.h>

#include <cstring>
#include <optional>

#include "base/value_depth.h"
#include "frame/column/arrow_status.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/symbols/symbols.h"
#include "value/func.h"
#include "wire/brumo_arrow_stream.h"
#include "wire/le_bytes.h"
#include "wire/serde9.h"
#include "wire/wire_utf8.h"

namespace brumo::wire::serde9 {
namespace {

using Span = std::span<const uint8_t>;

// Lists and dictionaries nest records; a hostile payload must not be able
// to exhaust the stack.

BrumoErr truncated(uint64_t start, uint64_t end, uint64_t length) {
  // Callers pass UINT64_MAX as the end when the real one does not fit in 64 bits.
  return BrumoErr::DeserializationErr("serde9: truncated frame: need " + std::to_string(start) + ".." +
                                      std::to_string(end) + " but buffer length is " + std::to_string(length));
}

// a * b, or nullopt on overflow.
std::optional<uint64_t> mul(uint64_t a, uint64_t b) {
  uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// The count*width bytes at `start` of the block, refused as truncated when
// the product overflows.
Result<Span> ensure_items(Span block, uint64_t start, uint64_t count, uint64_t width) {
  // Without the overflow test a count of 2^61 at width 8 would wrap to 0 bytes and pass the length
  // test.
  auto bytes = mul(count, width);
  if (!bytes) return truncated(start, UINT64_MAX, block.size());
  return ensure_len(block, start, *bytes);
}

Result<std::string_view> utf8_text(Span bytes, const char* record) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) return BrumoErr::DeserializationErr(std::string("serde9: invalid UTF-8 in ") + record);
  return text;
}

// Element types of the array records with fixed-width values. Codes 1, 13 and 14 are absent
// because booleans and texts have their own decoders; fixed_array counts on getting a type for
// each code it is handed.
std::shared_ptr<arrow::DataType> fixed_type(uint8_t code) {
  switch (code) {
    case 2: return arrow::uint8();
    case 3: return arrow::int16();
    case 4: return arrow::int32();
    case 5: return arrow::int64();
    case 6: return arrow::date32();
    case 7: return arrow::time64(arrow::TimeUnit::NANO);
    case 8: return arrow::timestamp(arrow::TimeUnit::MILLI);
    case 9: return arrow::timestamp(arrow::TimeUnit::NANO);
    case 10: return arrow::duration(arrow::TimeUnit::NANO);
    case 11: return arrow::float32();
    case 12: return arrow::float64();
    case 15: return arrow::int8();
    case 16: return arrow::uint16();
    case 17: return arrow::uint32();
    case 18: return arrow::uint64();
    default: return nullptr;
  }
}

Result<std::shared_ptr<arrow::Buffer>> copy_buffer(const uint8_t* data, uint64_t n) {
  FRAME_ASSIGN_OR_RETURN(auto buffer, arrow::AllocateBuffer(static_cast<int64_t>(n)));
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(buffer->mutable_data(), data, n);
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

OmbraObj unnamed_series(std::shared_ptr<arrow::Array> array) {
  return OmbraObj::series(frame::Series("", std::move(array)));
}

// The block is a u64 count and then the values. The writer counts its zero fill in the block, so
// bytes may remain behind the last value: three int32 values give 8 + 12 + 4 = 24 bytes, of which
// 12 are copied.
Result<OmbraObj> fixed_array(uint8_t code, Span block) {
  const auto type = fixed_type(code);
  const uint64_t width = static_cast<uint64_t>(type->byte_width());
  BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(block, 0, 8));
  const uint64_t n = load_le<uint64_t>(head.data());
  BRUMO_ASSIGN_OR_RETURN(Span items, ensure_items(block, 8, n, width));
  BRUMO_ASSIGN_OR_RETURN(auto values, copy_buffer(items.data(), items.size()));
  auto data = arrow::ArrayData::Make(type, static_cast<int64_t>(n), {nullptr, std::move(values)}, 0);
  return unnamed_series(arrow::MakeArray(data));
}

// The block holds a bit offset b, a count n and the bitmap. Whole bytes before the first bit are
// skipped and the remainder becomes the array's offset: b = 11 and n = 10 end at bit 21, so first
// is 1, m is 3 - 1 = 2, and the array starts at bit 3 of the copy.
Result<OmbraObj> boolean_array(Span block) {
  BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(block, 0, 16));
  const uint64_t b = load_le<uint64_t>(head.data());
  const uint64_t n = load_le<uint64_t>(head.data() + 8);
  uint64_t bits;
  if (__builtin_add_overflow(b, n, &bits)) return truncated(16, UINT64_MAX, block.size());
  const uint64_t first = b / 8;
  // Rounds up without adding 7 to bits, a sum that could itself overflow near the 64-bit limit.
  const uint64_t m = bits / 8 + (bits % 8 != 0) - first;
  BRUMO_ASSIGN_OR_RETURN(Span bitmap, ensure_len(block, 16 + first, m));
  BRUMO_ASSIGN_OR_RETURN(auto values, copy_buffer(bitmap.data(), m));
  auto data = arrow::ArrayData::Make(arrow::boolean(), static_cast<int64_t>(n), {nullptr, std::move(values)}, 0,
                                     static_cast<int64_t>(b % 8));
  return unnamed_series(arrow::MakeArray(data));
}

// Shifts the offsets to begin at 0: 5, 7, 12 become 0, 2, 7, and only the 7 bytes from position 5
// on are copied. The caller has already made sure that the offsets do not decrease, lie within the
// text, fit Offset and number at least one.
template <typename Offset>
Result<std::shared_ptr<arrow::Array>> text_array_of(const std::vector<uint64_t>& offsets, Span text,
                                                    std::shared_ptr<arrow::DataType> type) {
  const uint64_t n = offsets.size() - 1;
  FRAME_ASSIGN_OR_RETURN(auto offset_buffer, arrow::AllocateBuffer(static_cast<int64_t>((n + 1) * sizeof(Offset))));
  auto* out = reinterpret_cast<Offset*>(offset_buffer->mutable_data());
  for (uint64_t i = 0; i <= n; ++i) out[i] = static_cast<Offset>(offsets[i] - offsets[0]);
  BRUMO_ASSIGN_OR_RETURN(auto data_buffer, copy_buffer(text.data() + offsets[0], offsets[n] - offsets[0]));
  auto data = arrow::ArrayData::Make(std::move(type), static_cast<int64_t>(n),
                                     {nullptr, std::move(offset_buffer), std::move(data_buffer)}, 0);
  return arrow::MakeArray(data);
}

// The block is a count n, n + 1 u64 offsets and the text bytes. The last offset is also the text
// length, so it is tested against the block before the others are used as positions.
Result<OmbraObj> text_array(uint8_t code, Span block) {
  BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(block, 0, 8));
  const uint64_t n = load_le<uint64_t>(head.data());
  // Here n + 1 would wrap to 0, and offsets[n] would lie outside an empty vector.
  if (n == UINT64_MAX) return truncated(8, UINT64_MAX, block.size());
  BRUMO_ASSIGN_OR_RETURN(Span raw_offsets, ensure_items(block, 8, n + 1, 8));
  std::vector<uint64_t> offsets(n + 1);
  std::memcpy(offsets.data(), raw_offsets.data(), raw_offsets.size());
  const uint64_t t = offsets[n];
  BRUMO_ASSIGN_OR_RETURN(Span text, ensure_len(block, 8 + raw_offsets.size(), t));
  // The last offset is known to lie within the text, so a non-decreasing order proves the same for
  // the others and keeps the length subtractions below from wrapping.
  for (uint64_t i = 0; i < n; ++i) {
    if (offsets[i + 1] < offsets[i]) return BrumoErr::DeserializationErr("serde9: text array offsets decrease");
  }
  if (offsets[0] > t) return truncated(offsets[0], t, t);
  // All the texts checked as one, and every text's start on a character
  // boundary: then each text is valid on its own.
  BRUMO_TRY(utf8_text(text.subspan(offsets[0], t - offsets[0]), "a text array"));
  // An empty text is passed over, as its offset may equal t and index past the end. If the bytes
  // C3 A9 are split at 1, the whole is valid, but the second text starts with the continuation
  // byte A9 and is refused.
  for (uint64_t i = 0; i < n; ++i)
    if (offsets[i + 1] > offsets[i] && (text[offsets[i]] & 0xC0) == 0x80)
      return BrumoErr::DeserializationErr("serde9: invalid UTF-8 in a text array");
  if (code == 14) {
    std::vector<std::optional<std::string_view>> texts;
    texts.reserve(n);
    for (uint64_t i = 0; i < n; ++i)
      texts.emplace_back(std::string_view(reinterpret_cast<const char*>(text.data()) + offsets[i],
                                          offsets[i + 1] - offsets[i]));
    BRUMO_ASSIGN_OR_RETURN(auto array, frame::make_symbol_array(texts));
    return unnamed_series(std::move(array));
  }
  std::shared_ptr<arrow::Array> array;
  // Only the bytes from offsets[0] on reach the array, so this difference decides whether 32-bit
  // offsets are wide enough.
  if (t - offsets[0] <= static_cast<uint64_t>(INT32_MAX)) {
    BRUMO_ASSIGN_OR_RETURN(array, text_array_of<int32_t>(offsets, text, arrow::utf8()));
  } else {
    BRUMO_ASSIGN_OR_RETURN(array, text_array_of<int64_t>(offsets, text, arrow::large_utf8()));
  }
  return unnamed_series(std::move(array));
}

// Decodes one record at a time: read picks a decoder by the type byte, and list and dict call read
// again for what they hold. On success pos stands behind the record and its fill; after a failure
// it must not be relied on, since some decoders have moved it by then.
class Reader {
 public:
  Reader() = default;
  // Columnar records read from an owned buffer point into it rather than
  // being copied out.
  explicit Reader(std::shared_ptr<arrow::Buffer> owner) : owner_(std::move(owner)) {}

  // The outermost record has depth 0. One inside kMaxValueDepth containers still passes and one
  // level more is refused, the same limit as in the writer.
  Result<OmbraObj> read(Span buf, uint64_t& pos, int depth) {
    if (static_cast<size_t>(depth) > kMaxValueDepth) return BrumoErr::DeserializationErr("serde9: records nested too deeply");
    const uint64_t p = pos;
    BRUMO_ASSIGN_OR_RETURN(Span tb, ensure_len(buf, p, 1));
    const uint8_t type = tb[0];
    switch (type) {
      // The number passed to atom is the value's place in the record: 4 in a record of 8 bytes, 8
      // in one of 16. A boolean is true for the byte 1 alone.
      case 255: return atom<uint8_t>(buf, pos, 4, [](uint8_t b) { return OmbraObj::boolean(b == 1); });
      case 254: return atom<uint8_t>(buf, pos, 4, [](uint8_t b) { return OmbraObj::u8(b); });
      case 253: return atom<int16_t>(buf, pos, 4, [](int16_t v) { return OmbraObj::i16(v); });
      case 252: return atom<int32_t>(buf, pos, 4, [](int32_t v) { return OmbraObj::i32(v); });
      case 250: return atom<int32_t>(buf, pos, 4, [](int32_t v) { return OmbraObj::date(v); });
      case 245: return atom<float>(buf, pos, 4, [](float v) { return OmbraObj::f32(v); });
      case 251: return atom<int64_t>(buf, pos, 8, [](int64_t v) { return OmbraObj::i64(v); });
      case 249: return atom<int64_t>(buf, pos, 8, [](int64_t v) { return OmbraObj::time(v); });
      case 248: return atom<int64_t>(buf, pos, 8, [](int64_t v) { return OmbraObj::datetime(v); });
      case 247: return atom<int64_t>(buf, pos, 8, [](int64_t v) { return OmbraObj::timestamp(v); });
      case 246: return atom<int64_t>(buf, pos, 8, [](int64_t v) { return OmbraObj::duration(v); });
      case 244: return atom<double>(buf, pos, 8, [](double v) { return OmbraObj::f64(v); });
      case 0: pos = p + 8; return OmbraObj::null();
      case 243:
      case 242:
      case 128: return text(buf, pos, type);
      case 154: return function(buf, pos);
      case 90: return list(buf, pos, depth);
      case 91: return dict(buf, pos, depth);
      case 92:
      case 93: return arrow_record(buf, pos, type);
      default:
        if (type >= 1 && type <= 18) return array(buf, pos, type);
        return BrumoErr::NotAbleToDeserializeErr(type);
    }
  }

 private:
  template <typename T, typename Make>
  static Result<OmbraObj> atom(Span buf, uint64_t& pos, uint64_t at, Make make) {
    BRUMO_ASSIGN_OR_RETURN(Span field, ensure_len(buf, pos + at, sizeof(T)));
    const T value = load_le<T>(field.data());
    pos += at == 4 ? 8 : 16;
    return make(value);
  }

  static Result<OmbraObj> text(Span buf, uint64_t& pos, uint8_t type) {
    const uint64_t p = pos;
    BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(buf, p, 8));
    const uint64_t n = load_le<uint32_t>(head.data() + 4);
    BRUMO_ASSIGN_OR_RETURN(Span bytes, ensure_len(buf, p + 8, n));
    const char* record = type == 243 ? "a string record" : type == 242 ? "a symbol record" : "an error record";
    BRUMO_ASSIGN_OR_RETURN(std::string_view s, utf8_text(bytes, record));
    pos = p + 8 + n + fill_to_8(n);
    // An error record decodes to a failed result with the sender's text, not to a value, so inside
    // a list or dictionary it fails the whole container.
    if (type == 128) return BrumoErr::Err(std::string(s));
    return type == 243 ? OmbraObj::string(std::string(s)) : OmbraObj::symbol(std::string(s));
  }

  // The language byte at 4 is tested before the full header, so a bad one is reported even when
  // the record is cut short behind it.
  static Result<OmbraObj> function(Span buf, uint64_t& pos) {
    const uint64_t p = pos;
    BRUMO_ASSIGN_OR_RETURN(Span syntax, ensure_len(buf, p + 4, 1));
    if (syntax[0] > 1) return BrumoErr::Err("invalid language value: " + std::to_string(syntax[0]));
    BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(buf, p, 16));
    const uint64_t n = load_le<uint64_t>(head.data() + 8);
    BRUMO_ASSIGN_OR_RETURN(Span bytes, ensure_len(buf, p + 16, n));
    BRUMO_ASSIGN_OR_RETURN(std::string_view s, utf8_text(bytes, "a function record"));
    pos = p + 16 + n + fill_to_8(n);
    return OmbraObj::fn(Func::from_source(std::string(s), syntax[0] == 0 ? Lang::Brumo : Lang::Tarvik));
  }

  // The u64 length at p + 8 and the block of that many bytes from p + 16.
  static Result<Span> block_at(Span buf, uint64_t p) {
    BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(buf, p, 16));
    return ensure_len(buf, p + 16, load_le<uint64_t>(head.data() + 8));
  }

  // The length field of an array already counts the fill, so none is added when stepping over it,
  // unlike for Arrow records, lists and dictionaries.
  static Result<OmbraObj> array(Span buf, uint64_t& pos, uint8_t code) {
    BRUMO_ASSIGN_OR_RETURN(Span block, block_at(buf, pos));
    Result<OmbraObj> out = code == 1                 ? boolean_array(block)
                           : code == 13 || code == 14 ? text_array(code, block)
                                                      : fixed_array(code, block);
    if (out.ok()) pos += 16 + block.size();
    return out;
  }

  // Type 92 gives the whole table as a data frame; type 93 gives its first column as a series
  // named after the field.
  Result<OmbraObj> arrow_record(Span buf, uint64_t& pos, uint8_t type) {
    BRUMO_ASSIGN_OR_RETURN(Span block, block_at(buf, pos));
    BRUMO_ASSIGN_OR_RETURN(auto shared, shared_block(block));
    BRUMO_ASSIGN_OR_RETURN(auto table, read_brumo_arrow_stream(std::move(shared)));
    pos += 16 + block.size() + fill_to_8(block.size());
    if (type == 92) return OmbraObj::data_frame(frame::DataFrame(table));
    if (table->num_columns() == 0) return BrumoErr::DeserializationErr("serde9: series stream holds no column");
    return OmbraObj::series(frame::Series(table->schema()->field(0)->name(), table->column(0)));
  }

  // An empty list is the 8-byte header alone, without a length field, so the count is tested
  // before block_at reads one.
  Result<OmbraObj> list(Span buf, uint64_t& pos, int depth) {
    const uint64_t p = pos;
    BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(buf, p, 8));
    const uint64_t n = load_le<uint32_t>(head.data() + 4);
    if (n == 0) {
      pos = p + 8;
      return OmbraObj::list({});
    }
    BRUMO_ASSIGN_OR_RETURN(Span block, block_at(buf, p));
    // Every record takes at least 8 bytes.
    BRUMO_TRY(ensure_items(block, 0, n, 8));
    MixedList items;
    items.reserve(n);
    pos = p + 16;
    for (uint64_t i = 0; i < n; ++i) {
      BRUMO_ASSIGN_OR_RETURN(OmbraObj item, read(buf, pos, depth + 1));
      items.push_back(std::move(item));
    }
    pos = p + 16 + block.size() + fill_to_8(block.size());
    return OmbraObj::list(std::move(items));
  }

  // After the 16-byte head come the key block size k, the key block (n u32 end offsets, then the
  // key bytes), fill, the value size v and the values. For keys a and bcd the ends are 1 and 4; 8
  // + 4 = 12 bytes are rounded up by the writer to k = 16, so v stands at q = p + 24 + 16.
  Result<OmbraObj> dict(Span buf, uint64_t& pos, int depth) {
    const uint64_t p = pos;
    BRUMO_ASSIGN_OR_RETURN(Span head, ensure_len(buf, p, 8));
    const uint64_t n = load_le<uint32_t>(head.data() + 4);
    if (n == 0) {
      pos = p + 8;
      return OmbraObj::dict({});
    }
    BRUMO_ASSIGN_OR_RETURN(Span block, block_at(buf, p));
    const uint64_t l = block.size();
    // n came from 32 bits, so 4 * n cannot overflow. Passing this test also keeps l - 8 below from
    // wrapping.
    BRUMO_TRY(ensure_len(block, 0, 8 + 4 * n));
    const uint64_t k = load_le<uint64_t>(block.data());
    // The key block must hold at least the offsets, or k - 4 * n would wrap.
    if (k < 4 * n) return truncated(0, 4 * n, k);
    if (k > l - 8) return truncated(8, k == UINT64_MAX ? k : k + 8, l);
    const Span key_block = block.subspan(8, k);
    uint64_t k8;
    if (!round_up_8(k, k8)) return truncated(p + 24, UINT64_MAX, buf.size());
    const uint64_t q = p + 24 + k8;
    BRUMO_ASSIGN_OR_RETURN(Span v_field, ensure_len(buf, q, 8));
    const uint64_t v = load_le<uint64_t>(v_field.data());
    BRUMO_ASSIGN_OR_RETURN(Span values, ensure_len(buf, q + 8, v));
    BRUMO_TRY(ensure_items(values, 0, n, 8));
    const uint64_t key_bytes = k - 4 * n;
    const Span keys = key_block.subspan(4 * n);
    Dict out;
    uint64_t start = 0;
    uint64_t value_pos = 0;
    for (uint64_t i = 0; i < n; ++i) {
      // Each key runs from the previous end to its own, so two equal ends in a row give an empty
      // key.
      const uint64_t end = load_le<uint32_t>(key_block.data() + 4 * i);
      if (end < start) return BrumoErr::DeserializationErr("serde9: dictionary key offsets decrease");
      if (end > key_bytes) return truncated(start, end, key_bytes);
      BRUMO_ASSIGN_OR_RETURN(std::string_view key, utf8_text(keys.subspan(start, end - start), "a dictionary key"));
      // Values are read from their own span with their own position, so none can reach past v.
      BRUMO_ASSIGN_OR_RETURN(OmbraObj value, read(values, value_pos, depth + 1));
      out.insert(std::string(key), std::move(value));
      start = end;
    }
    pos = q + 8 + v + fill_to_8(v);
    return OmbraObj::dict(std::move(out));
  }

  // The block as a slice of the owner, or a copy of it when there is none.
  Result<std::shared_ptr<arrow::Buffer>> shared_block(Span block) const {
    // The slice holds a reference to the owner, so the received bytes stay alive as long as a
    // column uses them. With no owner the block is copied below.
    if (owner_ && block.data() >= owner_->data() &&
        block.data() + block.size() <= owner_->data() + owner_->size())
      return arrow::SliceBuffer(owner_, block.data() - owner_->data(), static_cast<int64_t>(block.size()));
    FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> copy, arrow::AllocateBuffer(static_cast<int64_t>(block.size())));
    if (!block.empty()) std::memcpy(copy->mutable_data(), block.data(), block.size());
    return copy;
  }

  std::shared_ptr<arrow::Buffer> owner_;
};

}  // namespace

// The sum of start and count is formed with an overflow test, since a wrapped end would look small
// and pass. A count of 0 at the very end of the buffer is accepted and gives an empty span.
Result<std::span<const uint8_t>> ensure_len(std::span<const uint8_t> buffer, uint64_t start, uint64_t count) {
  uint64_t end;
  if (__builtin_add_overflow(start, count, &end)) return truncated(start, UINT64_MAX, buffer.size());
  if (end > buffer.size()) return truncated(start, end, buffer.size());
  return buffer.subspan(start, count);
}

// Without an owner, Arrow blocks are copied out, so their columns do not need the caller's buffer
// after the call.
Result<OmbraObj> deserialize(std::span<const uint8_t> buffer, uint64_t& pos) {
  Reader reader;
  return reader.read(buffer, pos, 0);
}

// Even a small column can keep the whole buffer alive. Nested frames share it too, because list
// and dict pass on spans of the same memory.
Result<OmbraObj> deserialize_owned(const std::shared_ptr<arrow::Buffer>& buffer, uint64_t& pos) {
  Reader reader(buffer);
  return reader.read({buffer->data(), static_cast<size_t>(buffer->size())}, pos, 0);
}

}  // namespace brumo::wire::serde9
