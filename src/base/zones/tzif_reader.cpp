/*
 * Decodes the bytes of a TZif time zone file into the transitions, local time types and closing
 * rule from which ZoneRules is assembled. A header gives the counts that fix the size of the data
 * block after it. For version 0 that block is used as it is; otherwise it is skipped, and a second
 * header, a block with 64-bit times and a footer rule are read. Malformed input yields nothing.
 */
#include "base/zones/tzif_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brumo::zones {
namespace {

constexpr size_t kHeaderSize = 44;

// The fields stand in the order the header stores them, because read_header fills them by
// position. They are 64 bits wide so that block_size cannot overflow on 32-bit counts.
struct Counts {
  uint64_t is_ut = 0, is_std = 0, leaps = 0, times = 0, types = 0, chars = 0;
};

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint64_t be64(const unsigned char* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// Walks forward over the bytes. take() checks nothing, so an earlier has() must cover it; has()
// compares with what is left instead of adding to the position, which a huge n could wrap.
class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}
  bool has(uint64_t n) const { return n <= size_ - at_; }
  const unsigned char* take(uint64_t n) {
    const unsigned char* p = data_ + at_;
    at_ += static_cast<size_t>(n);
    return p;
  }
  size_t left() const { return size_ - at_; }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t at_ = 0;
};

std::optional<Counts> read_header(Reader& in, char& version) {
  if (!in.has(kHeaderSize)) return std::nullopt;
  const unsigned char* h = in.take(kHeaderSize);
  if (h[0] != 'T' || h[1] != 'Z' || h[2] != 'i' || h[3] != 'f') return std::nullopt;
  version = static_cast<char>(h[4]);
  Counts c{be32(h + 20), be32(h + 24), be32(h + 28), be32(h + 32), be32(h + 36), be32(h + 40)};
  // Transitions name their type with one byte, hence at most 256 types.
  if (c.types == 0 || c.types > 256 || c.chars == 0) return std::nullopt;
  // Each indicator list is either absent or has one entry per type.
  if ((c.is_ut != 0 && c.is_ut != c.types) || (c.is_std != 0 && c.is_std != c.types)) return std::nullopt;
  return c;
}

uint64_t block_size(const Counts& c, uint64_t time_size) {
  // Must agree with what read_block takes. With 8-byte times, 2 transitions, 2 types and 8
  // characters give 16 + 2 + 12 + 8 = 38 bytes.
  return c.times * time_size + c.times + c.types * 6 + c.chars + c.leaps * (time_size + 4) + c.is_std + c.is_ut;
}

struct Parts {
  std::vector<int64_t> times;
  std::vector<uint16_t> kinds;
  std::vector<LocalTimeType> types;
};

std::optional<Parts> read_block(Reader& in, const Counts& c, uint64_t time_size) {
  // This one check covers every take() below.
  if (!in.has(block_size(c, time_size))) return std::nullopt;
  Parts parts;
  parts.times.reserve(static_cast<size_t>(c.times));
  const unsigned char* times = in.take(c.times * time_size);
  for (uint64_t i = 0; i < c.times; ++i) {
    const unsigned char* p = times + i * time_size;
    // The 32-bit form passes through int32_t to keep its sign: FFFFFFFF is -1, not 4294967295.
    parts.times.push_back(time_size == 8 ? static_cast<int64_t>(be64(p)) : int64_t{static_cast<int32_t>(be32(p))});
  }
  const unsigned char* kinds = in.take(c.times);
  for (uint64_t i = 0; i < c.times; ++i) {
    if (kinds[i] >= c.types) return std::nullopt;
    parts.kinds.push_back(kinds[i]);
  }
  const unsigned char* types = in.take(c.types * 6);
  const unsigned char* chars = in.take(c.chars);
  for (uint64_t i = 0; i < c.types; ++i) {
    const unsigned char* p = types + i * 6;
    const auto offset = static_cast<int32_t>(be32(p));
    if (offset > kMaxZoneOffset || offset < -kMaxZoneOffset || p[4] > 1 || p[5] >= c.chars) return std::nullopt;
    std::string abbreviation;
    // The index may point into the middle of another abbreviation; the text runs to the next NUL
    // or the end of the characters.
    for (uint64_t k = p[5]; k < c.chars && chars[k] != '\0'; ++k) abbreviation.push_back(static_cast<char>(chars[k]));
    parts.types.push_back(LocalTimeType{offset, p[4] == 1, std::move(abbreviation)});
  }
  // Leap-second records and the standard/UT indicators do not bear on
  // wall-clock offsets.
  in.take(c.leaps * (time_size + 4) + c.is_std + c.is_ut);
  return parts;
}

}  // namespace

std::optional<ZoneRules> read_tzif(std::string_view bytes) {
  Reader in(bytes);
  char version = 0;
  auto counts = read_header(in, version);
  if (!counts) return std::nullopt;
  if (version == '\0') {
    auto parts = read_block(in, *counts, 4);
    if (!parts) return std::nullopt;
    return ZoneRules::assemble(std::move(parts->times), std::move(parts->kinds), std::move(parts->types), std::nullopt);
  }
  // Later versions repeat the data with 64-bit times, then give the rule
  // for the times after the last transition between two newlines.
  if (!in.has(block_size(*counts, 4))) return std::nullopt;
  in.take(block_size(*counts, 4));
  char again = 0;
  counts = read_header(in, again);
  if (!counts) return std::nullopt;
  auto parts = read_block(in, *counts, 8);
  // The footer needs at least its two newlines.
  if (!parts || !in.has(2)) return std::nullopt;
  const char* rest = reinterpret_cast<const char*>(in.take(0));
  const std::string_view tail(rest, in.left());
  if (tail.front() != '\n') return std::nullopt;
  const size_t close = tail.find('\n', 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view footer = tail.substr(1, close - 1);
  std::optional<PosixTzRule> after;
  // An empty footer is accepted and leaves no closing rule, while one that does not parse rejects
  // the whole file.
  if (!footer.empty()) {
    after = parse_posix_tz_rule(footer);
    if (!after) return std::nullopt;
  }
  return ZoneRules::assemble(std::move(parts->times), std::move(parts->kinds), std::move(parts->types),
                             std::move(after));
}

}  // namespace brumo::zones
