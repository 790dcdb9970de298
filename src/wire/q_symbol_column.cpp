#include "wire/q_symbol_column.h"

#include <arrow/api.h>

#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "frame/arrow_status.h"
#include "frame/symbols.h"
#include "frame/text_code_map.h"
#include "wire/le_bytes.h"
#include "wire/wire_utf8.h"

namespace brumo::wire {
namespace {

// Below this many symbols the sequential reader is as fast.
constexpr uint64_t kMinSymbols = 256;
// Pieces small enough that a column of a few hundred kilobytes still
// spreads over every thread; a piece's fixed cost (its maps) stays small
// beside its scan.
constexpr size_t kPieceBytes = size_t{32} << 10;
constexpr size_t kMaxPieces = 64;

struct Piece {
  size_t begin = 0;
  size_t end = 0;
  std::vector<uint32_t> codes;          // piece-local codes, one per row
  std::vector<std::string_view> texts;  // piece-local code -> text
  bool valid = true;                    // every text was UTF-8
};

// Where the symbol containing or following byte `at` ends, plus one: the
// start of the next symbol.
size_t next_symbol_start(std::span<const uint8_t> items, size_t at) {
  const void* nul = std::memchr(items.data() + at, 0, items.size() - at);
  return nul == nullptr ? items.size() : static_cast<size_t>(static_cast<const uint8_t*>(nul) - items.data()) + 1;
}

// Symbols shorter than 8 bytes by their bytes as one word, in a small
// open-addressed table whose word and code share a cache line. Nothing is
// pushed out: a pair of words whose slots meet would otherwise push each
// other out on every alternation and send both to the slower map. Once
// three quarters full, new words stay in the map only.
class ShortSymbolCache {
 public:
  static constexpr int kBits = 10;
  static constexpr size_t kSlots = size_t{1} << kBits;

  static size_t slot_of(uint64_t word) { return static_cast<size_t>((word * 0x9E3779B97F4A7C15ull) >> (64 - kBits)); }
  // The code of the word, or -1; `slot` is left where the word would go.
  int64_t find(size_t& slot, uint64_t word) const {
    for (;;) {
      const Entry& entry = entries_[slot];
      if (entry.code < 0) return -1;
      if (entry.word == word) return entry.code;
      slot = (slot + 1) & (kSlots - 1);
    }
  }
  void put(size_t slot, uint64_t word, int64_t code) {
    if (used_ >= kSlots / 4 * 3) return;
    entries_[slot] = Entry{word, code};
    ++used_;
  }

 private:
  struct Entry {
    uint64_t word = 0;
    int64_t code = -1;
  };
  std::vector<Entry> entries_ = std::vector<Entry>(kSlots);
  size_t used_ = 0;
};

// The NULs of the piece are found 64 bytes at a time, so that where one
// symbol starts does not wait on the end of the one before it.
void scan_piece(std::span<const uint8_t> items, Piece& piece) {
  frame::TextCodeMap local;
  ShortSymbolCache cache;
  const auto* base = reinterpret_cast<const char*>(items.data());
  // The code of a text, added when new; -1 for a text that is not UTF-8.
  auto code_of = [&](std::string_view text) -> int64_t {
    int64_t code = local.find(text);
    if (code >= 0) return code;
    if (!is_valid_utf8(text)) return -1;
    code = static_cast<int64_t>(piece.texts.size());
    local.insert(text, code);
    piece.texts.push_back(text);
    return code;
  };
  piece.codes.reserve((piece.end - piece.begin) / 4);
  size_t start = piece.begin;
  uint64_t previous_key = 0;
  int64_t previous_code = -1;
  for (size_t block = piece.begin; block < piece.end; block += 64) {
    uint64_t nuls = piece.end - block >= 64 ? zero_mask64(items.data() + block)
                                            : zero_mask_short(items.data() + block, piece.end - block);
    for (; nuls != 0; nuls &= nuls - 1) {
      const size_t stop = block + static_cast<size_t>(__builtin_ctzll(nuls));
      const size_t length = stop - start;
      int64_t code;
      if (length < 8 && items.size() - start >= 8) {
        // Symbols shorter than 8 bytes are first looked up by their bytes
        // as one word, the bytes after the text masked off: a hit costs no
        // hash of the text, no compare of bytes and no second UTF-8 check.
        uint64_t word;
        std::memcpy(&word, base + start, 8);
        const uint64_t key = length == 0 ? 0 : word & (~uint64_t{0} >> (64 - 8 * length));
        // Columns sorted or grouped by symbol repeat the previous one.
        if (key == previous_key && previous_code >= 0) {
          code = previous_code;
        } else {
          size_t slot = ShortSymbolCache::slot_of(key);
          code = cache.find(slot, key);
          if (code < 0) {
            code = code_of(std::string_view(base + start, length));
            if (code >= 0) cache.put(slot, key, code);
          }
          previous_key = key;
          previous_code = code;
        }
      } else {
        code = code_of(std::string_view(base + start, length));
      }
      if (code < 0) {
        piece.valid = false;
        return;
      }
      piece.codes.push_back(static_cast<uint32_t>(code));
      start = stop + 1;
    }
  }
}

}  // namespace

std::optional<Result<std::shared_ptr<arrow::Array>>> decode_symbol_column(std::span<const uint8_t> items, uint64_t n,
                                                                         const ParallelRunner* runner) {
  if (n < kMinSymbols || items.empty() || items.back() != 0) return std::nullopt;
  const bool parallel = runner != nullptr && *runner;
  // Cut points moved forward to symbol starts; every piece ends on a NUL.
  const size_t count = parallel ? std::min(kMaxPieces, std::max<size_t>(1, items.size() / kPieceBytes)) : 1;
  std::vector<Piece> pieces;
  size_t begin = 0;
  for (size_t k = 1; k <= count && begin < items.size(); ++k) {
    const size_t end = k == count ? items.size() : std::max(begin, next_symbol_start(items, items.size() * k / count - 1));
    if (end <= begin) continue;
    pieces.push_back(Piece{begin, end, {}, {}, true});
    begin = end;
  }
  auto each_piece = [&](const std::function<void(size_t)>& fn) {
    if (pieces.size() == 1) fn(0);
    else (*runner)(pieces.size(), fn);
  };
  each_piece([&](size_t i) { scan_piece(items, pieces[i]); });

  uint64_t rows = 0;
  for (const Piece& piece : pieces) {
    if (!piece.valid) return std::nullopt;
    rows += piece.codes.size();
  }
  if (rows != n) return std::nullopt;

  // Distinct texts go to the shared set in the order they first appear,
  // each once however many pieces hold it: the shared set is locked per
  // text, the local map is not.
  auto& categories = frame::shared_symbol_categories();
  frame::TextCodeMap seen;
  std::vector<int32_t> shared_codes;
  std::vector<std::vector<int32_t>> to_shared(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    to_shared[i].reserve(pieces[i].texts.size());
    for (std::string_view text : pieces[i].texts) {
      int64_t at = seen.find(text);
      if (at < 0) {
        auto code = categories.intern(text);
        if (!code.ok()) return Result<std::shared_ptr<arrow::Array>>(code.error());
        at = static_cast<int64_t>(shared_codes.size());
        seen.insert(text, at);
        shared_codes.push_back(*code);
      }
      to_shared[i].push_back(shared_codes[static_cast<size_t>(at)]);
    }
  }
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(n * sizeof(int32_t)));
  if (!buffer.ok()) return Result<std::shared_ptr<arrow::Array>>(frame::from_arrow(buffer.status()));
  std::shared_ptr<arrow::Buffer> codes = std::move(*buffer);
  auto* out = reinterpret_cast<int32_t*>(codes->mutable_data());
  std::vector<size_t> starts(pieces.size());
  for (size_t i = 1; i < pieces.size(); ++i) starts[i] = starts[i - 1] + pieces[i - 1].codes.size();
  each_piece([&](size_t i) {
    int32_t* dst = out + starts[i];
    const int32_t* map = to_shared[i].data();
    for (uint32_t local : pieces[i].codes) *dst++ = map[local];
  });
  auto indices = std::make_shared<arrow::Int32Array>(static_cast<int64_t>(n), std::move(codes));
  std::shared_ptr<arrow::Array> array =
      std::make_shared<arrow::DictionaryArray>(frame::symbol_type(), indices, categories.snapshot());
  return Result<std::shared_ptr<arrow::Array>>(std::move(array));
}

}  // namespace brumo::wire
