/*
 * Copies the rows a selection keeps out of one or more columns into new contiguous ones. gather_of
 * picks a strategy per column by its type, and gather_all drives them together: an optional
 * counting pass, allocation, a parallel fill and a finish that wraps the buffers, in that order.
 * The selection's starts give each morsel its own range of output rows, so tasks write side by
 * side without locks; only bitmaps can have bytes common to two tasks. Types without a strategy of
 * their own go through Arrow's Take. The public functions at the end wrap this for a series, a
 * frame or some named columns.
 */
#include "frame/exec/gather/gather_selection.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/gather/gathered_rows.h"
#include "frame/exec/morsel/morsels.h"
#include "frame/symbols/exported_texts.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace {

using View = arrow::BinaryViewType::c_type;

// Bits one task writes, in order, into a bitmap zeroed beforehand; the
// bytes it may share with the tasks before and after it are or-ed in
// atomically, every other byte is its own.
class BitWriter {
 public:
  // Begin and end are bit positions in the output, end being exclusive; they serve to tell which
  // bytes may be shared.
  BitWriter(uint8_t* out, int64_t begin, int64_t end) : out_(out), pos_(begin), begin_(begin), end_(end) {}
  void push(bool bit) {
    // Bits fill a byte from the lowest up, as Arrow's bitmaps expect: position 10 is bit 2 of byte
    // 1.
    if (bit) byte_ = static_cast<uint8_t>(byte_ | (1u << (pos_ & 7)));
    ++pos_;
    if ((pos_ & 7) == 0) store();
  }
  void finish() {
    // Stores the last, partly filled byte, whose bits would otherwise be lost. After a push that
    // completed a byte, or with no push at all, nothing is waiting.
    if (pos_ != begin_ && (pos_ & 7) != 0) store();
  }

 private:
  void store() {
    // The position has already moved past the last bit pushed, hence the minus one: at position 16
    // the byte just completed is 1, not 2.
    const int64_t at = (pos_ - 1) >> 3;
    // For bits 10 up to 30, bytes 1 and 3 are shared and byte 2 is the task's own. Or-ing gives
    // the same byte whichever task comes first, so relaxed order is enough, while a plain store
    // there could wipe out a neighbour's bits.
    const bool shared = (at == (begin_ >> 3) && (begin_ & 7) != 0) || (at == ((end_ - 1) >> 3) && (end_ & 7) != 0);
    if (shared)
      std::atomic_ref<uint8_t>(out_[at]).fetch_or(byte_, std::memory_order_relaxed);
    else
      out_[at] = byte_;
    byte_ = 0;
  }
  uint8_t* out_;
  int64_t pos_, begin_, end_;
  uint8_t byte_ = 0;
};

bool bit_at(const uint8_t* bits, int64_t i) { return ((bits[i >> 3] >> (i & 7)) & 1) != 0; }

// The kept rows of morsel m that lie in each piece of a column: calls
// visit(piece, rows, n, k) with the rows as offsets within the morsel
// (nullptr: all n rows of the piece) and k the count of kept rows before
// them in the morsel.
template <typename Visit>
void each_run(const PiecedColumn& column, const Selection& s, size_t m, Visit&& visit) {
  const MorselRows& kept = s.morsels[m];
  const int64_t first = morsel_begin(m);
  // With all rows kept, the count of kept rows before a piece is simply where the piece begins in
  // the morsel.
  if (kept.all) {
    column.for_each_piece(first, first + s.length(m),
                          [&](const ColumnPiece& p) { visit(p, nullptr, static_cast<size_t>(p.length), p.begin); });
    return;
  }
  const uint32_t* list = kept.rows.data();
  const size_t n = kept.rows.size();
  size_t read = 0;
  column.for_each_piece(first, first + s.length(m), [&](const ColumnPiece& p) {
    // The binary search needs the kept rows in ascending order. With rows 3, 9, 12 and 20 and a
    // first piece of 10 rows, it stops at 2: that piece gets 3 and 9, and the next one starts
    // reading at 12 with k = 2.
    const size_t end = static_cast<size_t>(std::lower_bound(list + read, list + n, p.begin + p.length) - list);
    if (end > read) visit(p, list + read, end - read, read);
    read = end;
  });
}

// The rows ahead of the one being copied whose values are asked for early:
// the kept rows of a sparse selection lie far apart, and each would
// otherwise wait for memory on its own.
constexpr size_t kAhead = 16;

// Copies values of T at the rows of a run, `rebase` adjusting each (a
// view's buffer number).
template <typename T, typename Rebase>
void copy_run(const ColumnPiece& p, const uint32_t* rows, size_t n, T* to, Rebase&& rebase) {
  const T* from = p.data->GetValues<T>(1) + p.at;
  if (rows == nullptr) {
    for (size_t i = 0; i < n; ++i) to[i] = rebase(p, from[i]);
    return;
  }
  // Rows count from the start of the morsel but the source pointer from the start of the piece, so
  // row 12 in a piece beginning at 10 is from[2].
  const uint32_t base = p.begin;
  for (size_t j = 0; j < n; ++j) {
    // The bound keeps the look-ahead inside the list of rows; the last 16 rows are copied without
    // a prefetch.
    if (j + kAhead < n) __builtin_prefetch(from + (rows[j + kAhead] - base));
    to[j] = rebase(p, from[rows[j] - base]);
  }
}

// The rebase for values that mean the same in any chunk. Its keeps() is true for each piece, so
// FixedGather takes the plain copy.
struct Unchanged {
  template <typename T>
  T operator()(const ColumnPiece&, T v) const {
    return v;
  }
  bool keeps(const ColumnPiece&) const { return true; }
};


// How one column is gathered: buffers sized up front, then filled a morsel
// per task, every column's share of a morsel in the same task.
class ColumnGather {
 public:
  virtual ~ColumnGather() = default;
  // A first pass over a morsel, for what must be known before the buffers
  // are made (bytes of plain texts); most need none.
  virtual bool counts() const { return false; }
  // Called for all columns once any of them counts, so the default must do nothing.
  virtual void count(const Selection&, size_t) {}
  // The starts hold one entry more than there are morsels: starts[m] is the first output row of
  // morsel m and the last entry is the total of kept rows.
  virtual Status allocate(const std::vector<int64_t>& starts) = 0;
  // Runs at the same time for different morsels, so it may write only output rows starts[m] up to
  // starts[m + 1], or state set aside for m.
  virtual void fill(const Selection& s, const std::vector<int64_t>& starts, size_t m) = 0;
  virtual Result<std::shared_ptr<arrow::ChunkedArray>> finish(const std::vector<int64_t>& starts) = 0;
};

// The validity of the kept rows, kept only when the column has nulls.
class Validity {
 public:
  explicit Validity(const arrow::ChunkedArray& data) : any_(data.null_count() > 0) {}

  Status allocate(const std::vector<int64_t>& starts) {
    // One slot per morsel lets tasks count nulls without a shared counter. It is set up even for a
    // column without nulls, so that finish() can sum it either way.
    missing_.assign(starts.size() - 1, 0);
    if (!any_) return Status();
    // The bitmap has to start zeroed, because BitWriter ors into the bytes at a morsel's edges.
    FRAME_ASSIGN_OR_RETURN(bits_, arrow::AllocateEmptyBitmap(starts.back()));
    return Status();
  }

  void fill(const PiecedColumn& column, const Selection& s, const std::vector<int64_t>& starts, size_t m) {
    if (!any_) return;
    BitWriter writer(bits_->mutable_data(), starts[m], starts[m + 1]);
    int64_t none = 0;
    each_run(column, s, m, [&](const ColumnPiece& p, const uint32_t* rows, size_t n, size_t) {
      // A column with nulls can have chunks without any, which may carry no validity buffer; their
      // rows all count as valid.
      const uint8_t* in = p.data->MayHaveNulls() ? p.data->buffers[0]->data() : nullptr;
      // Bits are numbered from the start of the buffer, so the array's own offset is added by
      // hand.
      const int64_t first = p.data->offset + p.at;
      for (size_t j = 0; j < n; ++j) {
        const int64_t i = rows == nullptr ? static_cast<int64_t>(j) : static_cast<int64_t>(rows[j] - p.begin);
        const bool valid = in == nullptr || bit_at(in, first + i);
        none += valid ? 0 : 1;
        writer.push(valid);
      }
    });
    writer.finish();
    missing_[m] = none;
  }

  // The bitmap and the count of nulls; no bitmap when none is null.
  std::pair<std::shared_ptr<arrow::Buffer>, int64_t> finish() {
    int64_t nulls = 0;
    for (int64_t c : missing_) nulls += c;
    // The column may have nulls of which none was kept; the bitmap is then all ones and is
    // dropped.
    if (nulls == 0) return {nullptr, 0};
    return {bits_, nulls};
  }

 private:
  bool any_;
  std::shared_ptr<arrow::Buffer> bits_;
  std::vector<int64_t> missing_;
};

// The result is a single chunk, however many the source column had.
std::shared_ptr<arrow::ChunkedArray> one(std::shared_ptr<arrow::ArrayData> data) {
  return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(std::move(data)));
}

// Fixed-width values (numbers, times, symbol codes, views), T wide.
template <typename T, typename Rebase = Unchanged>
class FixedGather : public ColumnGather {
 public:
  FixedGather(const arrow::ChunkedArray& data, std::shared_ptr<arrow::DataType> type, Rebase rebase = {})
      : column_(data), validity_(data), type_(std::move(type)), rebase_(std::move(rebase)) {}

  Status allocate(const std::vector<int64_t>& starts) override {
    BRUMO_TRY(validity_.allocate(starts));
    FRAME_ASSIGN_OR_RETURN(values_, arrow::AllocateBuffer(starts.back() * static_cast<int64_t>(sizeof(T))));
    return Status();
  }

  void fill(const Selection& s, const std::vector<int64_t>& starts, size_t m) override {
    // Points at the morsel's first output row, to which k adds the kept rows of earlier pieces:
    // with starts[m] = 100 and k = 2 the run begins at output row 102.
    T* to = reinterpret_cast<T*>(values_->mutable_data()) + starts[m];
    each_run(column_, s, m, [&](const ColumnPiece& p, const uint32_t* rows, size_t n, size_t k) {
      // Values of a piece the rebase leaves as they are copied plainly.
      if (rebase_.keeps(p))
        copy_run<T>(p, rows, n, to + k, Unchanged{});
      else
        copy_run<T>(p, rows, n, to + k, rebase_);
    });
    validity_.fill(column_, s, starts, m);
  }

  Result<std::shared_ptr<arrow::ChunkedArray>> finish(const std::vector<int64_t>& starts) override {
    auto [bits, nulls] = validity_.finish();
    return one(arrow::ArrayData::Make(type_, starts.back(), {std::move(bits), values_}, nulls));
  }

 protected:
  PiecedColumn column_;
  Validity validity_;
  std::shared_ptr<arrow::DataType> type_;
  Rebase rebase_;
  std::shared_ptr<arrow::Buffer> values_;
};

// Booleans: the kept rows' value bits.
class BitGather final : public ColumnGather {
 public:
  explicit BitGather(const arrow::ChunkedArray& data) : column_(data), validity_(data) {}

  Status allocate(const std::vector<int64_t>& starts) override {
    BRUMO_TRY(validity_.allocate(starts));
    // Value bits are packed like validity bits, so neighbouring morsels can meet within a byte
    // here too, and the buffer must start zeroed.
    FRAME_ASSIGN_OR_RETURN(values_, arrow::AllocateEmptyBitmap(starts.back()));
    return Status();
  }

  void fill(const Selection& s, const std::vector<int64_t>& starts, size_t m) override {
    BitWriter writer(values_->mutable_data(), starts[m], starts[m + 1]);
    each_run(column_, s, m, [&](const ColumnPiece& p, const uint32_t* rows, size_t n, size_t) {
      const uint8_t* in = p.data->buffers[1]->data();
      const int64_t first = p.data->offset + p.at;
      for (size_t j = 0; j < n; ++j)
        writer.push(bit_at(in, first + (rows == nullptr ? static_cast<int64_t>(j) : rows[j] - p.begin)));
    });
    writer.finish();
    validity_.fill(column_, s, starts, m);
  }

  Result<std::shared_ptr<arrow::ChunkedArray>> finish(const std::vector<int64_t>& starts) override {
    auto [bits, nulls] = validity_.finish();
    return one(arrow::ArrayData::Make(arrow::boolean(), starts.back(), {std::move(bits), values_}, nulls));
  }

 private:
  PiecedColumn column_;
  Validity validity_;
  std::shared_ptr<arrow::Buffer> values_;
};

// Symbol codes under their one dictionary.
template <typename Index>
class CodeGather final : public FixedGather<Index> {
 public:
  // The codes are gathered as plain integers, while the type handed on is the dictionary type the
  // result will carry.
  CodeGather(const arrow::ChunkedArray& indices, std::shared_ptr<arrow::DataType> type,
             std::shared_ptr<arrow::ArrayData> dictionary)
      : FixedGather<Index>(indices, std::move(type)), dictionary_(std::move(dictionary)) {}

  Result<std::shared_ptr<arrow::ChunkedArray>> finish(const std::vector<int64_t>& starts) override {
    auto [bits, nulls] = this->validity_.finish();
    auto data = arrow::ArrayData::Make(this->type_, starts.back(), {std::move(bits), this->values_}, nulls);
    // The dictionary is attached before the array is made from the data, since a dictionary array
    // cannot be built without one.
    data->dictionary = dictionary_;
    return one(std::move(data));
  }

 private:
  std::shared_ptr<arrow::ArrayData> dictionary_;
};

// A view out of line names its buffer among its chunk's, which follow one
// another in the result; views share the texts they point at.
struct ViewRebase {
  std::vector<int32_t> base;
  View operator()(const ColumnPiece& p, View v) const {
    // A short text sits inside the view itself and names no buffer, so only the others are
    // shifted. If chunk 0 has two text buffers, a view of chunk 1 naming buffer 0 must name buffer
    // 2 in the result.
    if (!v.is_inline()) v.ref.buffer_index += base[p.chunk];
    return v;
  }
  // The first chunk's buffers come first: its views stay as they are.
  bool keeps(const ColumnPiece& p) const { return base[p.chunk] == 0; }
};

class ViewGather final : public FixedGather<View, ViewRebase> {
 public:
  ViewGather(const arrow::ChunkedArray& data, ViewRebase rebase, arrow::BufferVector texts)
      : FixedGather<View, ViewRebase>(data, data.type(), std::move(rebase)),
        texts_(std::move(texts)),
        checked_(std::all_of(data.chunks().begin(), data.chunks().end(),
                             [](const auto& chunk) { return views_checked(*chunk->data()); })) {}

  Result<std::shared_ptr<arrow::ChunkedArray>> finish(const std::vector<int64_t>& starts) override {
    auto [bits, nulls] = validity_.finish();
    // Copies of views known valid are as valid.
    arrow::BufferVector all{std::move(bits), checked_ ? checked_views(values_) : values_};
    // The texts must follow in the order view_gather numbered them, or the shifted indices would
    // point into the wrong buffers. They are shared, not copied, so the result keeps all of the
    // source's texts alive even for a few rows.
    for (const auto& b : texts_) all.push_back(b);
    return one(arrow::ArrayData::Make(type_, starts.back(), std::move(all), nulls));
  }

 private:
  arrow::BufferVector texts_;
  bool checked_;
};

// Plain texts or bytes: each morsel's bytes counted first, then its
// offsets and bytes written from where the morsels before it end.
template <typename Offset>
class PlainGather final : public ColumnGather {
 public:
  explicit PlainGather(const arrow::ChunkedArray& data) : column_(data), validity_(data), type_(data.type()) {}

  bool counts() const override { return true; }
  void count(const Selection& s, size_t m) override {
    if (bytes_before_.empty()) return;
    int64_t total = 0;
    each_run(column_, s, m, [&](const ColumnPiece& p, const uint32_t* rows, size_t n, size_t) {
      const Offset* o = p.data->GetValues<Offset>(1) + p.at;
      if (rows == nullptr) {
        // Offsets run on from row to row, so the bytes of a whole piece are one subtraction.
        total += static_cast<int64_t>(o[n] - o[0]);
        return;
      }
      for (size_t j = 0; j < n; ++j) {
        const uint32_t i = rows[j] - p.begin;
        total += static_cast<int64_t>(o[i + 1] - o[i]);
      }
    });
    // Stored one slot further on, so that after allocate() adds the slots up, slot m holds the
    // bytes before morsel m.
    bytes_before_[m + 1] = total;
  }
  // Must come before the counting pass: the tasks write their slots at the same time, so the
  // vector cannot grow under them, and count() does nothing while it is empty.
  void prepare(size_t morsels) { bytes_before_.assign(morsels + 1, 0); }

  Status allocate(const std::vector<int64_t>& starts) override {
    // Turns sizes into starting positions: morsels of 5, 0 and 7 bytes are held as 0, 5, 0, 7 and
    // become 0, 5, 5, 12.
    for (size_t m = 1; m < bytes_before_.size(); ++m) bytes_before_[m] += bytes_before_[m - 1];
    // Checked before any offset is written: with 32-bit offsets, a result past 2147483647 bytes
    // would wrap around.
    if (bytes_before_.back() > static_cast<int64_t>(std::numeric_limits<Offset>::max()))
      return BrumoErr::Err("Not enough memory for the result");
    BRUMO_TRY(validity_.allocate(starts));
    FRAME_ASSIGN_OR_RETURN(offsets_, arrow::AllocateBuffer((starts.back() + 1) * static_cast<int64_t>(sizeof(Offset))));
    FRAME_ASSIGN_OR_RETURN(bytes_, arrow::AllocateBuffer(bytes_before_.back()));
    // A column of n rows has n + 1 offsets. The fills write one per row, so the closing one is
    // written here.
    reinterpret_cast<Offset*>(offsets_->mutable_data())[starts.back()] = static_cast<Offset>(bytes_before_.back());
    return Status();
  }

  void fill(const Selection& s, const std::vector<int64_t>& starts, size_t m) override {
    Offset* at = reinterpret_cast<Offset*>(offsets_->mutable_data()) + starts[m];
    uint8_t* to = bytes_->mutable_data();
    // Each morsel starts at its own byte position, so tasks write apart from one another although
    // texts differ in length.
    int64_t pos = bytes_before_[m];
    each_run(column_, s, m, [&](const ColumnPiece& p, const uint32_t* rows, size_t n, size_t k) {
      const Offset* o = p.data->GetValues<Offset>(1) + p.at;
      const uint8_t* from = p.data->buffers[2]->data();
      for (size_t j = 0; j < n; ++j) {
        const size_t i = rows == nullptr ? j : rows[j] - p.begin;
        const int64_t size = static_cast<int64_t>(o[i + 1] - o[i]);
        // The offset is written even for an empty text, as the text before it ends where this one
        // begins.
        at[k + j] = static_cast<Offset>(pos);
        if (size > 0) std::memcpy(to + pos, from + o[i], static_cast<size_t>(size));
        pos += size;
      }
    });
    validity_.fill(column_, s, starts, m);
  }

  Result<std::shared_ptr<arrow::ChunkedArray>> finish(const std::vector<int64_t>& starts) override {
    auto [bits, nulls] = validity_.finish();
    return one(arrow::ArrayData::Make(type_, starts.back(), {std::move(bits), offsets_, bytes_}, nulls));
  }

 private:
  PiecedColumn column_;
  Validity validity_;
  std::shared_ptr<arrow::DataType> type_;
  std::vector<int64_t> bytes_before_;
  std::shared_ptr<arrow::Buffer> offsets_, bytes_;
};

// Any other type: Arrow's Take with the kept rows' numbers.
class TakeGather final : public ColumnGather {
 public:
  explicit TakeGather(std::shared_ptr<arrow::ChunkedArray> data) : data_(std::move(data)) {}

  Status allocate(const std::vector<int64_t>& starts) override {
    FRAME_ASSIGN_OR_RETURN(rows_, arrow::AllocateBuffer(starts.back() * static_cast<int64_t>(sizeof(int64_t))));
    return Status();
  }

  void fill(const Selection& s, const std::vector<int64_t>& starts, size_t m) override {
    int64_t* to = reinterpret_cast<int64_t*>(rows_->mutable_data()) + starts[m];
    const MorselRows& kept = s.morsels[m];
    const int64_t first = morsel_begin(m);
    if (kept.all) {
      // Take numbers rows across the whole column, so the morsel's first row is added to each
      // offset.
      for (int64_t i = 0; i < s.length(m); ++i) to[i] = first + i;
      return;
    }
    for (size_t k = 0; k < kept.rows.size(); ++k) to[k] = first + kept.rows[k];
  }

  Result<std::shared_ptr<arrow::ChunkedArray>> finish(const std::vector<int64_t>& starts) override {
    auto indices = std::make_shared<arrow::Int64Array>(starts.back(), rows_);
    // The fill pass has only listed row numbers; the copying happens here, and Take carries the
    // nulls over itself, which is why this class keeps no Validity.
    FRAME_ASSIGN_OR_RETURN(auto taken, arrow::compute::Take(arrow::Datum(data_), arrow::Datum(indices)));
    return taken.chunked_array();
  }

 private:
  std::shared_ptr<arrow::ChunkedArray> data_;
  std::shared_ptr<arrow::Buffer> rows_;
};

// Codes are only copied, so unsigned types of the right width serve signed indices as well.
template <template <typename...> class G, typename... Args>
std::unique_ptr<ColumnGather> by_width(int width, Args&&... args) {
  switch (width) {
    case 1: return std::make_unique<G<uint8_t>>(std::forward<Args>(args)...);
    case 2: return std::make_unique<G<uint16_t>>(std::forward<Args>(args)...);
    case 4: return std::make_unique<G<uint32_t>>(std::forward<Args>(args)...);
    default: return std::make_unique<G<uint64_t>>(std::forward<Args>(args)...);
  }
}

// Symbol codes, when every chunk holds them over one dictionary.
std::unique_ptr<ColumnGather> code_gather(const arrow::ChunkedArray& data) {
  std::shared_ptr<arrow::ArrayData> dictionary;
  arrow::ArrayVector indices;
  for (const auto& chunk : data.chunks()) {
    if (!dictionary) dictionary = chunk->data()->dictionary;
    // Compares pointers, not contents: two equal dictionaries held apart count as different, and
    // the column goes to Take.
    if (chunk->data()->dictionary != dictionary) return nullptr;
    indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  }
  const auto& type = static_cast<const arrow::DictionaryType&>(*data.type());
  const int width = plain_value_width(*type.index_type());
  // A column without chunks has no dictionary to attach and is left to Take as well.
  if (!dictionary || width == 0) return nullptr;
  const arrow::ChunkedArray codes(indices, type.index_type());
  return by_width<CodeGather>(width, codes, data.type(), dictionary);
}

std::unique_ptr<ColumnGather> view_gather(const arrow::ChunkedArray& data) {
  const PiecedColumn column(data);
  ViewRebase rebase;
  arrow::BufferVector texts;
  for (const auto* chunk : column.chunks()) {
    // Recorded before the chunk's own texts are added, so it is the number of text buffers in the
    // chunks before it.
    rebase.base.push_back(static_cast<int32_t>(texts.size()));
    // Buffers 0 and 1 are the validity and the views; the texts start at 2.
    for (size_t b = 2; b < chunk->buffers.size(); ++b) texts.push_back(chunk->buffers[b]);
  }
  // Views name their buffer by a 32-bit signed index, which limits how many texts one array can
  // have.
  if (texts.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  return std::make_unique<ViewGather>(data, std::move(rebase), std::move(texts));
}

// The number of morsels is needed only by plain texts, whose byte counts get a slot per morsel. A
// strategy that declines by returning null ends up at Take.
std::unique_ptr<ColumnGather> gather_of(const std::shared_ptr<arrow::ChunkedArray>& data, size_t morsels) {
  const auto& type = data->type();
  std::unique_ptr<ColumnGather> out;
  switch (type->id()) {
    case arrow::Type::BOOL: return std::make_unique<BitGather>(*data);
    case arrow::Type::DICTIONARY: out = code_gather(*data); break;
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY_VIEW: out = view_gather(*data); break;
    case arrow::Type::STRING:
    case arrow::Type::BINARY: {
      auto plain = std::make_unique<PlainGather<int32_t>>(*data);
      plain->prepare(morsels);
      return plain;
    }
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY: {
      auto plain = std::make_unique<PlainGather<int64_t>>(*data);
      plain->prepare(morsels);
      return plain;
    }
    default:
      // Decides by width alone, so numbers and times share the same four instances, and the
      // original type is put back on the result.
      if (const int width = plain_value_width(*type); width > 0) {
        switch (width) {
          case 1: return std::make_unique<FixedGather<uint8_t>>(*data, type);
          case 2: return std::make_unique<FixedGather<uint16_t>>(*data, type);
          case 4: return std::make_unique<FixedGather<uint32_t>>(*data, type);
          default: return std::make_unique<FixedGather<uint64_t>>(*data, type);
        }
      }
      break;
  }
  if (out) return out;
  return std::make_unique<TakeGather>(data);
}

Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> gather_all(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const Selection& s) {
  const size_t morsels = s.morsels.size();
  std::vector<std::unique_ptr<ColumnGather>> gathers;
  bool counting = false;
  for (const auto& c : columns) {
    gathers.push_back(gather_of(c, morsels));
    counting = counting || gathers.back()->counts();
  }
  // The pass is skipped when no column has to count. Otherwise it must be complete before
  // allocate(), which sums the counts to size the buffers.
  if (counting)
    parallel_for(morsels, [&](size_t m) {
      for (auto& g : gathers) g->count(s, m);
      return true;
    });
  const auto starts = s.starts();
  // All buffers exist before any fill starts, so a failed allocation returns here with no tasks
  // running.
  for (auto& g : gathers) BRUMO_TRY(g->allocate(starts));
  parallel_for(morsels, [&](size_t m) {
    for (auto& g : gathers) g->fill(s, starts, m);
    return true;
  });
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out;
  // Finished one after another on the calling thread; the first error ends the gather and the
  // columns already finished are dropped.
  for (auto& g : gathers) {
    BRUMO_ASSIGN_OR_RETURN(auto c, g->finish(starts));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// The bytes per value when a column can be moved by copying its value buffer alone, otherwise 0.
int plain_value_width(const arrow::DataType& type) {
  // Some of these have a fixed width too, but a boolean is a single bit and dictionary codes mean
  // nothing without their dictionary, so they are ruled out before the width is looked at.
  if (type.id() == arrow::Type::BOOL || type.id() == arrow::Type::DICTIONARY || type.id() == arrow::Type::EXTENSION ||
      type.num_fields() != 0 || arrow::is_decimal(type.id()) || type.id() == arrow::Type::FIXED_SIZE_BINARY)
    return 0;
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type);
  if (fixed == nullptr) return 0;
  const int bits = fixed->bit_width();
  // Only widths that an unsigned integer type can carry pass: a 64-bit timestamp gives 8, a
  // 128-bit interval 0.
  return bits == 8 || bits == 16 || bits == 32 || bits == 64 ? bits / 8 : 0;
}

Result<Series> gather_selection(const Series& column, const Selection& selection) {
  BRUMO_ASSIGN_OR_RETURN(auto out, gather_all({column.data()}, selection));
  return Series(column.name(), out[0]);
}

namespace {

Result<DataFrame> gather_frame(const DataFrame& df, const Selection& selection,
                               const std::shared_ptr<const Selection>& recorded) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> data;
  for (const auto& c : df.columns()) data.push_back(c.data());
  BRUMO_ASSIGN_OR_RETURN(auto out, gather_all(data, selection));
  // Without columns there is no array to take a length from, so the table is given the count of
  // kept rows outright; otherwise a frame of no columns would lose its height.
  if (out.empty()) {
    int64_t rows = selection.starts().back();
    auto table = arrow::Table::Make(arrow::schema({}), std::vector<std::shared_ptr<arrow::ChunkedArray>>{}, rows);
    return DataFrame(table);
  }
  std::vector<Series> columns;
  for (size_t i = 0; i < out.size(); ++i) {
    // Only categorical columns are ever selected again at their source
    // (polars maps their codes in row by row); the record would otherwise
    // keep the selection alive for nothing.
    if (recorded && out[i]->type()->id() == arrow::Type::DICTIONARY)
      out[i] = with_gathered_rows(out[i], GatheredRows{data[i], recorded});
    columns.emplace_back(df.column(static_cast<int>(i)).name(), out[i]);
  }
  return DataFrame::from_columns(columns);
}

}  // namespace

// The selection is only borrowed for the call, so no record of it is attached to the result.
Result<DataFrame> gather_selection(const DataFrame& df, const Selection& selection) {
  return gather_frame(df, selection, nullptr);
}

// Sharing ownership lets dictionary columns in the result refer to the selection after the caller
// has let go of it.
Result<DataFrame> gather_selection(const DataFrame& df, const std::shared_ptr<const Selection>& selection) {
  return gather_frame(df, *selection, selection);
}

// Narrows the frame first, so only the named columns are gathered, in the order of the names. A
// name the frame lacks is an error before any row is copied.
Result<DataFrame> gather_columns(const DataFrame& df, const std::vector<std::string>& names,
                                 const Selection& selection) {
  std::vector<Series> columns;
  for (const auto& name : names) {
    auto c = df.column(name);
    if (!c) return missing_column(name, df.column_names());
    columns.push_back(*c);
  }
  BRUMO_ASSIGN_OR_RETURN(auto picked, DataFrame::from_columns(columns));
  return gather_selection(picked, selection);
}

}  // namespace brumo::frame
