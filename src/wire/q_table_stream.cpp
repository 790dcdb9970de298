#include "wire/q_table_stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "wire/le_bytes.h"
#include "wire/payload_buffer.h"
#include "wire/q_types.h"
#include "wire/q_vector_decoder.h"

namespace brumo::wire {
namespace {

// Below this a body is read whole: the hand-offs would cost more than the
// overlap saves. Above the upper bound the reading keeps growing its buffer
// step by step, as for any other body.
constexpr uint64_t kMinStreamBytes = uint64_t{1} << 20;
constexpr uint64_t kMaxStreamBytes = uint64_t{256} << 20;
// The table's head (its column names) must be in the first read.
constexpr uint64_t kHeadBytes = uint64_t{64} << 10;
// Bytes read between two looks for complete columns.
constexpr uint64_t kReadStep = uint64_t{256} << 10;
// Columns past these are left to the table's decoding; decoders waiting
// on bytes hold pool threads, so only a few wait.
constexpr size_t kMaxEarlyColumns = 256;
constexpr size_t kDecoders = 3;
constexpr std::chrono::milliseconds kIdleDecoder{20};
// Fixed-width columns with at least this many bytes still to come are
// received straight into their values.
constexpr uint64_t kMinInPlaceBytes = uint64_t{64} << 10;

// Column types whose bytes are found from their head alone, or, for
// symbols, from their NULs, or, for general lists (of char vectors only),
// from their items' heads; others end the early decoding.
bool early_type(uint8_t t) { return t < 20 && t != 3 && t != q::kMonth; }

// Where the columns of a table body start and how many there are: the body
// is the table's type byte, attribute, 99, 11, the names, then a list head.
struct TableHead {
  uint64_t columns = 0;
  uint64_t first = 0;
};

std::optional<TableHead> table_head(std::span<const uint8_t> prefix) {
  if (prefix.size() < 9 || prefix[0] != q::kTable) return std::nullopt;
  const uint64_t n = load_le<uint32_t>(prefix.data() + 5);
  const size_t end = after_nth_zero(prefix.data() + 9, prefix.size() - 9, n);
  if (end > prefix.size() - 9) return std::nullopt;
  const uint64_t first = 9 + end + 6;
  if (first > prefix.size()) return std::nullopt;
  return TableHead{n, first};
}

// Finds where columns end as bytes arrive, one column after another.
class ColumnCursor {
 public:
  ColumnCursor(std::span<const uint8_t> body, TableHead head, uint64_t columns)
      : body_(body), left_(columns), at_(head.first) {}

  // The next column if its bytes are all within the first `have`; nullopt
  // when more bytes are needed or when no column is left to decode early.
  std::optional<EarlyColumn> next(uint64_t have) {
    if (stopped_) return std::nullopt;
    if (left_ == 0) {
      stopped_ = true;
      return std::nullopt;
    }
    if (have < at_ + 6) return std::nullopt;
    const uint8_t type = body_[at_];
    if (!early_type(type)) {
      stopped_ = true;
      return std::nullopt;
    }
    const uint64_t start = at_ + 1;
    const uint64_t n = load_le<uint32_t>(body_.data() + start + 1);
    uint64_t end;
    if (type == q::kGeneralList) {
      // Item heads walked over the bytes that have arrived, from where the
      // last look stopped.
      uint64_t at = start + 5 + scanned_;
      for (; nuls_ < n; ++nuls_) {
        if (have < at + 6) break;
        if (body_[at] != q::kChar) {
          stopped_ = true;
          return std::nullopt;
        }
        const uint64_t item_end = at + 6 + load_le<uint32_t>(body_.data() + at + 2);
        if (item_end > have) break;
        at = item_end;
      }
      scanned_ = at - start - 5;
      if (nuls_ < n) return std::nullopt;
      end = at;
    } else if (type == q::kSymbol) {
      // NULs counted over the bytes that have arrived, from where the last
      // look stopped; the last one is looked for only in the bytes that
      // hold it.
      const uint64_t from = start + 5 + scanned_;
      end = from;
      if (n > nuls_) {
        const uint64_t zeros = count_zeros(body_.data() + from, have - from);
        if (nuls_ + zeros < n) {
          nuls_ += zeros;
          scanned_ = have - start - 5;
          return std::nullopt;
        }
        end = from + after_nth_zero(body_.data() + from, have - from, n - nuls_);
      }
    } else {
      end = start + 5 + n * q::kItemWidth[type];
      if (have < end) return std::nullopt;
    }
    at_ = end;
    --left_;
    nuls_ = 0;
    scanned_ = 0;
    return EarlyColumn{type, body_.subspan(start, end - start), std::nullopt};
  }

  // The next column when it is fixed-width, worth receiving in place, and
  // its items are not all within the first `have` bytes.
  struct FixedHead {
    uint8_t type;
    uint64_t rows;
    uint64_t items;  // where its items start
    uint64_t end;
  };
  std::optional<FixedHead> fixed_ahead(uint64_t have) const {
    if (stopped_ || left_ == 0 || have < at_ + 6 || scanned_ != 0) return std::nullopt;
    const uint8_t type = body_[at_];
    if (!InPlaceColumn::fits(type)) return std::nullopt;
    const uint64_t rows = load_le<uint32_t>(body_.data() + at_ + 2);
    const uint64_t items = at_ + 6;
    const uint64_t end = items + rows * q::kItemWidth[type];
    if (end > body_.size() || end - std::min(end, have) < kMinInPlaceBytes) return std::nullopt;
    return FixedHead{type, rows, items, end};
  }

  // The column fixed_ahead gave, received apart.
  EarlyColumn take_fixed(const FixedHead& head, Result<frame::Series> series) {
    const uint64_t start = at_ + 1;
    at_ = head.end;
    --left_;
    return EarlyColumn{head.type, body_.subspan(start, head.end - start), std::move(series)};
  }

  // Bytes to read next so that the head of the next column, when it is
  // not in yet, ends the read: a fixed-width column is then received in
  // place from its first item.
  uint64_t step_to_head(uint64_t have, uint64_t step) const {
    if (stopped_ || left_ == 0 || have >= at_ + 6) return step;
    return std::min(step, at_ + 6 - have);
  }

 private:
  std::span<const uint8_t> body_;
  uint64_t left_;
  uint64_t at_;
  uint64_t nuls_ = 0;     // NULs already seen in a symbol column, or items in a list
  uint64_t scanned_ = 0;  // its item bytes looked at so far
  bool stopped_ = false;
};

// What the receiving and the decoding threads share.
struct Progress {
  std::mutex lock;
  std::condition_variable ready_cv;
  size_t ready = 0;       // columns whose bytes are all in
  size_t claimed = 0;     // columns a decoder has taken
  bool finished = false;  // no more bytes will come (all read, or failed)
};

BrumoErr read_failure(const Status& read) { return BrumoErr::Err(read.error().message()); }

// Receives the items of a fixed-width column into its values, those
// already in the body first, converting each step as it lands (still in
// cache). The body keeps a hole where the items would be: only the
// column's head is read from it again.
Status receive_in_place(WireReader& stream, const PayloadBuffer& body, uint64_t have,
                        const ColumnCursor::FixedHead& head, InPlaceColumn& column) {
  const uint64_t width = column.bytes() / column.rows();
  uint64_t got = have > head.items ? have - head.items : 0;
  if (got > 0) std::memcpy(column.items(), body.data() + head.items, static_cast<size_t>(got));
  column.convert_to(got / width);
  while (got < column.bytes()) {
    const uint64_t step = std::min(kReadStep, column.bytes() - got);
    BRUMO_TRY(stream.read_exact({column.items() + got, static_cast<size_t>(step)}));
    got += step;
    column.convert_to(got / width);
  }
  return {};
}

}  // namespace

bool q_body_streams(uint64_t length) { return length >= kMinStreamBytes && length <= kMaxStreamBytes; }

Result<OmbraObj> read_q_streamed(WireReader& stream, uint64_t length, const ParallelRunner& runner) {
  PayloadBuffer body;
  if (!body.grow_to(length)) return BrumoErr::Err("no memory for a message of " + std::to_string(length) + " bytes");
  const uint64_t first = std::min(length, kHeadBytes);
  if (auto read = stream.read_exact({body.data(), static_cast<size_t>(first)}); !read.ok()) return read_failure(read);
  const std::span<const uint8_t> bytes = body;
  const auto head = table_head(bytes.first(first));
  EarlyColumns early;
  if (!head || head->columns == 0) {
    if (auto read = stream.read_exact({body.data() + first, static_cast<size_t>(length - first)}); !read.ok())
      return read_failure(read);
  } else {
    // The names are within the first read, so the count is bounded by it.
    early.resize(std::min<uint64_t>(head->columns, kMaxEarlyColumns));
    Progress progress;
    Status received;
    // Reads the body step by step; after each step the columns now
    // complete are handed to the decoders.
    auto receive = [&] {
      ColumnCursor cursor(bytes, *head, early.size());
      uint64_t have = first;
      size_t found = 0;
      // Columns found are handed to the decoders at once, before a column
      // after them is received in place.
      size_t published = 0;
      auto publish = [&] {
        if (found == published) return;
        std::lock_guard guard(progress.lock);
        progress.ready = found;
        if (found - published == 1) progress.ready_cv.notify_one();
        else progress.ready_cv.notify_all();
        published = found;
      };
      for (;;) {
        for (;;) {
          if (auto fixed = cursor.fixed_ahead(have)) {
            if (auto column = InPlaceColumn::make(fixed->type, fixed->rows)) {
              publish();
              auto got = receive_in_place(stream, body, have, *fixed, *column);
              if (!got.ok()) {
                received = read_failure(got);
                break;
              }
              early[found++] = cursor.take_fixed(*fixed, column->finish());
              have = fixed->end;
              continue;
            }
          }
          auto column = cursor.next(have);
          if (!column) break;
          early[found++] = std::move(*column);
        }
        publish();
        if (have == length || !received.ok()) break;
        const uint64_t step = cursor.step_to_head(have, std::min(kReadStep, length - have));
        auto read = stream.read_exact({body.data() + have, static_cast<size_t>(step)});
        if (!read.ok()) {
          received = read_failure(read);
          break;
        }
        have += step;
      }
      std::lock_guard guard(progress.lock);
      progress.finished = true;
      progress.ready_cv.notify_all();
    };
    // Columns complete before the last byte are decoded meanwhile; those
    // left when it arrives go to the table's decoding, which spreads them
    // over the pool at once.
    auto decode = [&] {
      for (;;) {
        size_t k;
        {
          std::unique_lock guard(progress.lock);
          // A peer that pauses does not hold pool threads: an idle decoder
          // leaves its columns to the table's decoding.
          const bool woken = progress.ready_cv.wait_for(
              guard, kIdleDecoder, [&] { return progress.finished || progress.claimed < progress.ready; });
          if (!woken || progress.finished) return;
          k = progress.claimed++;
        }
        if (!early[k].series) early[k].series = decode_q_nested(early[k].bytes, early[k].type, &runner);
      }
    };
    // Whichever task starts first receives: the decoders wait on bytes,
    // so a decoder must never be the only task running.
    std::atomic<bool> receiving{false};
    runner(1 + std::min(early.size(), kDecoders), [&](size_t) {
      if (!receiving.exchange(true)) receive();
      else decode();
    });
    if (!received.ok()) return received.error();
  }
  uint64_t pos = 0;
  return decode_q_object(bytes, pos, false, &runner, &early);
}

}  // namespace brumo::wire
