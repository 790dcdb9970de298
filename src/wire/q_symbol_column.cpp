#include "wire/q_symbol_column.h"

#include <arrow/api.h>

#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/symbols/symbols.h"
#include "frame/text/text_code_map.h"
#include "wire/le_bytes.h"
#include "wire/wire_utf8.h"

namespace brumo::wire {
namespace {

// Below this many symbols they are read one by one, without maps.
constexpr uint64_t kMinSymbols = 256;
// Pieces small enough that a column of a few hundred kilobytes still
// spreads over every thread; a piece's fixed cost (its maps) stays small
// beside its scan.
constexpr size_t kPieceBytes = size_t{32} << 10;
constexpr size_t kMaxPieces = 64;

// A piece writes its rows' codes straight into the column. A text already
// in the shared set gets its shared code; one not yet there gets a
// provisional code, -1 - k for the piece's k-th new text, replaced once the
// new texts have been added in order.
struct Piece {
  size_t begin = 0;
  size_t end = 0;
  uint64_t first_row = 0;
  uint64_t rows = 0;
  std::vector<std::string_view> texts;  // the new texts, by provisional code
  bool valid = true;                    // every text was UTF-8
};

// Codes as the maps hold them (never negative): shared codes as they are,
// the k-th new text as kNewText + k.
constexpr int64_t kNewText = int64_t{1} << 32;

int32_t column_code(int64_t held) {
  return held < kNewText ? static_cast<int32_t>(held) : static_cast<int32_t>(-1 - (held - kNewText));
}

// Where the symbol containing or following byte `at` ends, plus one: the
// start of the next symbol.
size_t next_symbol_start(std::span<const uint8_t> items, size_t at) {
  const void* nul = std::memchr(items.data() + at, 0, items.size() - at);
  return nul == nullptr ? items.size() : static_cast<size_t>(static_cast<const uint8_t*>(nul) - items.data()) + 1;
}

// Symbols shorter than 8 bytes by their bytes as one word, in a small
// table where a word has two places, side by side in one cache line: a
// lookup is two compares and no loop. Nothing is pushed out: a word whose
// places are both taken stays in the slower map only. No key has its top
// byte set (it holds at most 7 bytes of text), so ~0 marks a free place.
class ShortSymbolCache {
 public:
  static constexpr int kBits = 10;
  static constexpr size_t kSlots = size_t{1} << kBits;
  static constexpr uint64_t kFree = ~uint64_t{0};

  static size_t slot_of(uint64_t word) {
    return static_cast<size_t>((word * 0x9E3779B97F4A7C15ull) >> (64 - kBits)) & ~size_t{1};
  }
  // The code of the word, or -1.
  int64_t find(size_t slot, uint64_t word) const {
    if (entries_[slot].word == word) return entries_[slot].code;
    if (entries_[slot + 1].word == word) return entries_[slot + 1].code;
    return -1;
  }
  void put(size_t slot, uint64_t word, int64_t code) {
    if (entries_[slot].word == kFree) entries_[slot] = Entry{word, code};
    else if (entries_[slot + 1].word == kFree) entries_[slot + 1] = Entry{word, code};
  }

 private:
  struct Entry {
    uint64_t word = kFree;
    int64_t code = -1;
  };
  std::vector<Entry> entries_ = std::vector<Entry>(kSlots);
};

// The low `length` bytes of a word, for lengths 0 to 7.
constexpr uint64_t kLowBytes[8] = {0,
                                   0xFF,
                                   0xFFFF,
                                   0xFFFFFF,
                                   0xFFFFFFFF,
                                   0xFFFFFFFFFF,
                                   0xFFFFFFFFFFFF,
                                   0xFFFFFFFFFFFFFF};

// The NULs of the piece are found 64 bytes at a time, so that where one
// symbol starts does not wait on the end of the one before it.
void scan_piece(std::span<const uint8_t> items, Piece& piece, const frame::SymbolCategories& shared, int32_t* out) {
  frame::TextCodeMap local;
  ShortSymbolCache cache;
  const auto* base = reinterpret_cast<const char*>(items.data());
  // The held code of a text, looked up in the shared set when first seen
  // here; -1 for a text that is not UTF-8. A text in the shared set was
  // checked when it was added.
  auto code_of = [&](std::string_view text) -> int64_t {
    int64_t code = local.find(text);
    if (code >= 0) return code;
    if (auto known = shared.find(text)) {
      code = *known;
    } else {
      if (!is_valid_utf8(text)) return -1;
      code = kNewText + static_cast<int64_t>(piece.texts.size());
      piece.texts.push_back(text);
    }
    local.insert(text, code);
    return code;
  };
  int32_t* row = out + piece.first_row;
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
        const uint64_t key = word & kLowBytes[length];
        // Columns sorted or grouped by symbol repeat the previous one.
        if (key == previous_key && previous_code >= 0) {
          code = previous_code;
        } else {
          const size_t slot = ShortSymbolCache::slot_of(key);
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
      *row++ = column_code(code);
      start = stop + 1;
    }
  }
}

// A few symbols (a feed's update) read one after another, each looked up
// in the shared set and written as a code: no maps and no builder, whose
// setup costs more than the lookups. Texts new to the set are added only
// once every text has been read and found to be UTF-8.
std::optional<Result<std::shared_ptr<arrow::Array>>> few_symbols(std::span<const uint8_t> items, uint64_t n) {
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(n * sizeof(int32_t)));
  if (!buffer.ok()) return Result<std::shared_ptr<arrow::Array>>(frame::from_arrow(buffer.status()));
  std::shared_ptr<arrow::Buffer> codes = std::move(*buffer);
  auto* out = reinterpret_cast<int32_t*>(codes->mutable_data());
  auto& categories = frame::shared_symbol_categories();
  const auto* base = reinterpret_cast<const char*>(items.data());
  // Where each row's text starts and how long it is, for the rows whose
  // text is not in the set yet (their code is -1 until it is added).
  std::array<std::pair<size_t, size_t>, kMinSymbols> fresh;
  size_t fresh_count = 0;
  std::string_view previous;
  int32_t previous_code = -1;
  size_t at = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (at >= items.size()) return std::nullopt;
    const size_t stop = next_symbol_start(items, at) - 1;
    if (items[stop] != 0) return std::nullopt;
    const std::string_view text(base + at, stop - at);
    int32_t code = -1;
    if (previous_code >= 0 && text == previous) {
      code = previous_code;
    } else if (auto known = categories.find(text)) {
      code = *known;
      previous = text;
      previous_code = code;
    } else {
      if (!is_valid_utf8(text)) return std::nullopt;
      fresh[fresh_count++] = {at, text.size()};
    }
    out[i] = code;
    at = stop + 1;
  }
  if (at != items.size()) return std::nullopt;
  for (uint64_t i = 0, k = 0; k < fresh_count; ++i) {
    if (out[i] >= 0) continue;
    auto code = categories.intern(std::string_view(base + fresh[k].first, fresh[k].second));
    if (!code.ok()) return Result<std::shared_ptr<arrow::Array>>(code.error());
    out[i] = *code;
    ++k;
  }
  auto indices = std::make_shared<arrow::Int32Array>(static_cast<int64_t>(n), std::move(codes));
  std::shared_ptr<arrow::Array> array =
      std::make_shared<arrow::DictionaryArray>(frame::symbol_type(), indices, categories.snapshot());
  return Result<std::shared_ptr<arrow::Array>>(std::move(array));
}

}  // namespace

std::optional<Result<std::shared_ptr<arrow::Array>>> decode_symbol_column(std::span<const uint8_t> items, uint64_t n,
                                                                         const ParallelRunner* runner) {
  if (items.empty() || items.back() != 0) return std::nullopt;
  if (n < kMinSymbols) return few_symbols(items, n);
  const bool parallel = runner != nullptr && *runner;
  // Cut points moved forward to symbol starts; every piece ends on a NUL.
  const size_t count = parallel ? std::min(kMaxPieces, std::max<size_t>(1, items.size() / kPieceBytes)) : 1;
  std::vector<Piece> pieces;
  size_t begin = 0;
  uint64_t rows = 0;
  for (size_t k = 1; k <= count && begin < items.size(); ++k) {
    const size_t end = k == count ? items.size() : std::max(begin, next_symbol_start(items, items.size() * k / count - 1));
    if (end <= begin) continue;
    // Where each piece's rows start: every NUL ends one row.
    const uint64_t piece_rows = count_zeros(items.data() + begin, end - begin);
    pieces.push_back(Piece{begin, end, rows, piece_rows, {}, true});
    rows += piece_rows;
    begin = end;
  }
  if (rows != n) return std::nullopt;
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(n * sizeof(int32_t)));
  if (!buffer.ok()) return Result<std::shared_ptr<arrow::Array>>(frame::from_arrow(buffer.status()));
  std::shared_ptr<arrow::Buffer> codes = std::move(*buffer);
  auto* out = reinterpret_cast<int32_t*>(codes->mutable_data());

  // New texts go to the shared set in the order they first appear, each
  // once however many pieces hold it. Pieces are taken in order as they
  // finish scanning, by whichever thread finishes the one next in line;
  // that thread then gives the piece's rows their shared codes. No thread
  // waits for another, whatever order the runner runs the pieces in.
  auto& categories = frame::shared_symbol_categories();
  std::mutex lock;
  size_t next_in_line = 0;
  bool usable = true;
  Status interned;
  std::vector<uint8_t> scanned(pieces.size(), 0);
  frame::TextCodeMap seen;
  std::vector<int32_t> shared_codes;
  std::vector<std::vector<int32_t>> to_shared(pieces.size());
  // The shared codes of piece j's new texts; under the lock.
  auto intern = [&](size_t j) {
    const Piece& piece = pieces[j];
    if (!piece.valid) {
      usable = false;
      return;
    }
    to_shared[j].reserve(piece.texts.size());
    for (std::string_view text : piece.texts) {
      int64_t at = seen.find(text);
      if (at < 0) {
        auto code = categories.intern(text);
        if (!code.ok()) {
          if (interned.ok()) interned = code.error();
          usable = false;
          return;
        }
        at = static_cast<int64_t>(shared_codes.size());
        seen.insert(text, at);
        shared_codes.push_back(*code);
      }
      to_shared[j].push_back(shared_codes[static_cast<size_t>(at)]);
    }
  };
  auto task = [&](size_t i) {
    scan_piece(items, pieces[i], categories, out);
    size_t from, to;
    {
      std::lock_guard guard(lock);
      scanned[i] = 1;
      from = next_in_line;
      while (next_in_line < pieces.size() && scanned[next_in_line] && usable) intern(next_in_line++);
      to = next_in_line;
      if (!usable) return;
    }
    for (size_t j = from; j < to; ++j) {
      if (pieces[j].texts.empty()) continue;
      int32_t* row = out + pieces[j].first_row;
      const int32_t* map = to_shared[j].data();
      for (uint64_t r = 0; r < pieces[j].rows; ++r)
        if (row[r] < 0) row[r] = map[-1 - static_cast<int64_t>(row[r])];
    }
  };
  if (pieces.size() == 1) task(0);
  else (*runner)(pieces.size(), task);
  if (!interned.ok()) return Result<std::shared_ptr<arrow::Array>>(interned.error());
  if (!usable || next_in_line != pieces.size()) return std::nullopt;
  auto indices = std::make_shared<arrow::Int32Array>(static_cast<int64_t>(n), std::move(codes));
  std::shared_ptr<arrow::Array> array =
      std::make_shared<arrow::DictionaryArray>(frame::symbol_type(), indices, categories.snapshot());
  return Result<std::shared_ptr<arrow::Array>>(std::move(array));
}

}  // namespace brumo::wire
