#include "frame/exec/window/window_segments.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/group/group_order.h"
#include "frame/exec/scan/expr_columns.h"

namespace brumo::frame {
namespace {

// Bytes per value of a type whose values sit in one fixed-width buffer
// (numbers, times); 0 for any other.
int fixed_bytes(const arrow::DataType& type) {
  if (type.id() == arrow::Type::BOOL || type.id() == arrow::Type::DICTIONARY ||
      type.id() == arrow::Type::EXTENSION || type.num_fields() != 0 || arrow::is_decimal(type.id()) ||
      type.id() == arrow::Type::FIXED_SIZE_BINARY)
    return 0;
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type);
  if (fixed == nullptr) return 0;
  const int bits = fixed->bit_width();
  return bits == 8 || bits == 16 || bits == 32 || bits == 64 ? bits / 8 : 0;
}

// The values of every group written straight to their rows of the result,
// as each group is evaluated: a group's rows are its own, so tasks never
// write the same value; validity bits of neighbouring rows may share a
// byte and are set atomically.
class RowWriter {
 public:
  static Result<std::optional<RowWriter>> make(const std::shared_ptr<arrow::DataType>& type, int64_t rows) {
    const int width = fixed_bytes(*type);
    if (width == 0) return std::optional<RowWriter>();
    RowWriter w;
    w.type_ = type;
    w.width_ = width;
    w.rows_ = rows;
    FRAME_ASSIGN_OR_RETURN(w.values_, arrow::AllocateBuffer(rows * width));
    FRAME_ASSIGN_OR_RETURN(w.valid_, arrow::AllocateEmptyBitmap(rows));
    return std::optional<RowWriter>(std::move(w));
  }

  // Writes a group's values (in group order) to the rows they belong to;
  // false when the values are not of the result's type.
  bool write(const arrow::Array& part, const uint32_t* rows) {
    if (!part.type()->Equals(*type_)) return false;
    const arrow::ArrayData& d = *part.data();
    const uint8_t* from = d.buffers[1]->data() + d.offset * width_;
    uint8_t* to = values_->mutable_data();
    const int64_t n = d.length;
    switch (width_) {
      case 1: scatter<uint8_t>(from, to, rows, n); break;
      case 2: scatter<uint16_t>(from, to, rows, n); break;
      case 4: scatter<uint32_t>(from, to, rows, n); break;
      default: scatter<uint64_t>(from, to, rows, n); break;
    }
    uint8_t* bits = valid_->mutable_data();
    const uint8_t* in = d.MayHaveNulls() ? d.buffers[0]->data() : nullptr;
    int64_t none = 0;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = d.offset + i;
      if (in != nullptr && ((in[at >> 3] >> (at & 7)) & 1) == 0) {
        ++none;
        continue;
      }
      const uint32_t r = rows[i];
      std::atomic_ref<uint8_t>(bits[r >> 3]).fetch_or(static_cast<uint8_t>(1u << (r & 7)), std::memory_order_relaxed);
    }
    nulls_.fetch_add(none, std::memory_order_relaxed);
    return true;
  }

  Series finish(const std::string& name) {
    const int64_t nulls = nulls_.load();
    auto data = arrow::ArrayData::Make(type_, rows_, {nulls > 0 ? valid_ : nullptr, values_}, nulls);
    return Series(name, arrow::MakeArray(std::move(data)));
  }

  RowWriter(RowWriter&& other) noexcept
      : type_(std::move(other.type_)), width_(other.width_), rows_(other.rows_), values_(std::move(other.values_)),
        valid_(std::move(other.valid_)), nulls_(other.nulls_.load()) {}

 private:
  RowWriter() = default;

  template <typename T>
  static void scatter(const uint8_t* from, uint8_t* to, const uint32_t* rows, int64_t n) {
    const T* in = reinterpret_cast<const T*>(from);
    T* out = reinterpret_cast<T*>(to);
    for (int64_t i = 0; i < n; ++i) out[rows[i]] = in[i];
  }

  std::shared_ptr<arrow::DataType> type_;
  int width_ = 0;
  int64_t rows_ = 0;
  std::shared_ptr<arrow::Buffer> values_, valid_;
  std::atomic<int64_t> nulls_{0};
};

}  // namespace

Result<Evaluated> window_by_segments(const Expr& e, const DataFrame& df, const GroupIds& groups) {
  BRUMO_ASSIGN_OR_RETURN(auto order, group_order(groups));
  // Only the columns the expression reads are put in group order (all of
  // them when it names none it could be traced to).
  std::vector<std::string> names;
  std::vector<Series> read;
  if (read_columns(e, names)) {
    for (const auto& name : names)
      if (auto c = df.column(name)) read.push_back(*c);
  } else {
    read = df.columns();
  }
  const std::span<const uint32_t> rows(order.rows.data(), order.rows.size());
  std::vector<Series> sorted;
  for (const auto& c : read) {
    BRUMO_ASSIGN_OR_RETURN(auto s, take_rows(c, rows));
    sorted.push_back(std::move(s));
  }
  std::shared_ptr<arrow::Table> table;
  if (sorted.empty()) {
    table = arrow::Table::Make(arrow::schema({}), std::vector<std::shared_ptr<arrow::ChunkedArray>>{}, df.height());
  } else {
    BRUMO_ASSIGN_OR_RETURN(auto frame, DataFrame::from_columns(sorted));
    table = frame.table();
  }
  // The empty table fixes the result's name and, when every group gives
  // nulls, its type.
  BRUMO_ASSIGN_OR_RETURN(auto probe, eval_expr(e, DataFrame(table->Slice(0, 0))));
  BRUMO_ASSIGN_OR_RETURN(auto writer, RowWriter::make(probe.series.type(), df.height()));
  const uint32_t count = order.count();
  std::vector<std::shared_ptr<arrow::Array>> parts(count);
  std::vector<std::optional<BrumoErr>> failed(count);
  std::atomic<bool> written{writer.has_value()};
  const auto runs = balanced_runs(order, parallel_width() * 4);
  parallel_for(runs.size() - 1, [&](size_t r) {
    for (uint32_t g = runs[r]; g < runs[r + 1]; ++g) {
      const int64_t begin = order.offsets[g], length = order.offsets[g + 1] - begin;
      auto v = eval_expr(e, DataFrame(table->Slice(begin, length)));
      if (v.ok() && !v->scalar && v->series.length() != length)
        v = BrumoErr::Err("the length of the window expression did not match that of the group");
      if (v.ok()) {
        auto full = broadcast_to(*v, length);
        auto part = full.ok() ? one_array(*full) : Result<std::shared_ptr<arrow::Array>>(full.error());
        if (part.ok()) {
          // Straight to the group's rows, or kept for joining afterwards
          // when the values are of another layout than expected.
          if (!(written.load(std::memory_order_relaxed) && writer->write(**part, order.rows.data() + begin)))
            written.store(false);
          parts[g] = std::move(*part);
          continue;
        }
        v = part.error();
      }
      // Later groups of the run no longer matter; other runs go on, so
      // that the first failing group is known.
      failed[g].emplace(v.error());
      break;
    }
    return true;
  });
  // The first group's failure, as the groups in order would have met it.
  for (auto& f : failed)
    if (f) return std::move(*f);
  if (written.load()) return Evaluated{writer->finish(probe.series.name()), false};
  BRUMO_ASSIGN_OR_RETURN(auto in_group_order, concat_arrays(parts, first_real_type(parts, probe.series.type())));
  // Row r of the table holds the value at its place in group order.
  const auto places = positions_in_order(order);
  BRUMO_ASSIGN_OR_RETURN(auto out, take_rows(Series(probe.series.name(), in_group_order),
                                             std::span<const uint32_t>(places.data(), places.size())));
  return Evaluated{std::move(out), false};
}

}  // namespace brumo::frame
