/*
 * Folds 64-bit integers into one cell of exact counts and sums per group, and turns to doubles
 * only once the cells are complete. int_sums uses 128-bit cells throughout. int_co_moments first
 * looks for the largest magnitude, which decides whether products fit at all and whether 64-bit
 * cells can hold their sums. Both give nullopt for too many rows or when the group ids do not
 * cover the rows.
 */
#include "frame/exec/aggregate/integer_moments.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "frame/column/parallel.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/aggregate/present_values.h"

namespace brumo::frame {
namespace {

using i128 = __int128;

// Counts stay below 2^32, which keeps every bound below in reach.
constexpr int64_t kMostRows = (int64_t{1} << 32) - 1;

using IntColumn = PresentValues<int64_t>;

// The largest magnitude among the present values (0 when none).
uint64_t magnitude(const IntColumn& c, int64_t rows) {
  // Each range finds its own maximum and takes the lock once, at its end.
  std::mutex lock;
  uint64_t most = 0;
  parallel_ranges(static_cast<size_t>(rows), 1 << 16, [&](size_t b, size_t e) {
    uint64_t local = 0;
    for (size_t r = b; r < e; ++r) {
      const int64_t v = c.values[r];
      // Negated as unsigned, so that the lowest int64 gives 2^63 instead of overflowing.
      const uint64_t m = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      if (c.present(static_cast<int64_t>(r))) local = std::max(local, m);
    }
    std::lock_guard guard(lock);
    most = std::max(most, local);
  });
  return most;
}

// Cells filled from different rows can be merged in any order, as integer addition does not depend
// on it.
template <typename Acc>
struct SumCell {
  int64_t n = 0;
  Acc x = 0;
  void add(int64_t v) {
    ++n;
    x += v;
  }
  void merge(const SumCell& o) {
    n += o.n;
    x += o.x;
  }
};

struct Pair {
  int64_t x, y;
};

// The sums that both deviations and crossed deviations are derived from. When a column is paired
// with itself, the y sums equal the x sums.
template <typename Acc>
struct CoCell {
  int64_t n = 0;
  Acc x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  void add(const Pair& p) {
    ++n;
    x += p.x;
    y += p.y;
    // Values are below 2^31 in magnitude: each product fits in 64 bits.
    xx += p.x * p.x;
    yy += p.y * p.y;
    xy += p.x * p.y;
  }
  void merge(const CoCell& o) {
    n += o.n;
    x += o.x;
    y += o.y;
    xx += o.xx;
    yy += o.yy;
    xy += o.xy;
  }
};

template <typename Acc>
GroupTotals sums_in(const IntColumn& c, int64_t rows, const GroupIds& g) {
  auto read = [&](int64_t r, int64_t& v) {
    if (!c.present(r)) return false;
    v = c.values[r];
    return true;
  };
  const auto cells = fold_any_order<SumCell<Acc>, int64_t>(g.ids.data(), rows, g.count, read);
  GroupTotals out{std::vector<double>(g.count), std::vector<int64_t>(g.count)};
  for (uint32_t k = 0; k < g.count; ++k) {
    const auto& cell = cells[k];
    out.total[k] = static_cast<double>(cell.x);
    out.seen[k] = cell.n;
  }
  return out;
}

template <typename Acc>
GroupCoMoments co_moments_in(const IntColumn& xc, const IntColumn& yc, int64_t rows, const GroupIds& g) {
  auto read = [&](int64_t r, Pair& p) {
    // A row with either value missing counts for neither column, so one n serves all the sums.
    if (!xc.present(r) || !yc.present(r)) return false;
    p = Pair{xc.values[r], yc.values[r]};
    return true;
  };
  const auto cells = fold_any_order<CoCell<Acc>, Pair>(g.ids.data(), rows, g.count, read);
  const size_t groups = g.count;
  GroupCoMoments m{std::vector<int64_t>(groups, 0), std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0),
                   std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0)};
  for (uint32_t k = 0; k < groups; ++k) {
    const auto& cell = cells[k];
    // A group without rows keeps its zeros, and the divisions by n below are skipped.
    if (cell.n == 0) continue;
    const double n = static_cast<double>(cell.n);
    // Widened even when the cells are 64-bit, since count times a sum of squares may exceed 64
    // bits. The values 1, 2 and 4 give n = 3, sx = 7 and xx = 21, so sxx is (3 * 21 - 49) / 3 = 14
    // / 3.
    const i128 count = cell.n, sx = cell.x, sy = cell.y;
    m.count[k] = cell.n;
    m.mx[k] = static_cast<double>(sx) / n;
    m.my[k] = static_cast<double>(sy) / n;
    // n times each deviation sum, exactly: below 2^127 for fewer than
    // 2^32 values under 2^31.
    m.sxy[k] = static_cast<double>(count * static_cast<i128>(cell.xy) - sx * sy) / n;
    m.sxx[k] = static_cast<double>(count * static_cast<i128>(cell.xx) - sx * sx) / n;
    m.syy[k] = static_cast<double>(count * static_cast<i128>(cell.yy) - sy * sy) / n;
  }
  return m;
}

// Whether count values of at most this magnitude sum within int64, tested in 128 bits. Squares of
// 2^31 - 1 fit for 2 rows but not for 3.
bool fits_i64(uint64_t most, int64_t count) {
  return static_cast<unsigned __int128>(most) * static_cast<uint64_t>(count) <
         static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
}

}  // namespace

std::optional<GroupTotals> int_sums(const arrow::Int64Array& xs, const GroupIds& g) {
  const int64_t rows = xs.length();
  if (rows > kMostRows || static_cast<size_t>(rows) > g.ids.size()) return std::nullopt;
  // 128 bits hold any sum of fewer than 2^32 values: no pass to size them.
  return sums_in<i128>(IntColumn(xs), rows, g);
}

std::optional<GroupCoMoments> int_co_moments(const arrow::Int64Array& xs, const arrow::Int64Array* ys,
                                             const GroupIds& g) {
  // Rows past the end of the shorter column are left out.
  const int64_t rows = ys == nullptr ? xs.length() : std::min(xs.length(), ys->length());
  if (rows > kMostRows || static_cast<size_t>(rows) > g.ids.size()) return std::nullopt;
  const IntColumn xc(xs);
  const IntColumn yc(ys == nullptr ? xs : *ys);
  const uint64_t most = std::max(magnitude(xc, rows), ys == nullptr ? 0 : magnitude(yc, rows));
  // The limit itself is refused, so -2^31 gives nullopt too. Below it, most * most stays under
  // 2^62.
  if (most >= (uint64_t{1} << 31)) return std::nullopt;
  // The bound on the squares covers the other sums as well: a product is no larger than the
  // greatest square, nor is an integer larger than its own square.
  if (fits_i64(most * most, rows)) return co_moments_in<int64_t>(xc, yc, rows, g);
  // 128-bit cells for nearly as many groups as rows would take far more
  // room than the columns: those go the way of doubles.
  if (g.count * sizeof(CoCell<i128>) > static_cast<size_t>(rows) * 2 * sizeof(int64_t)) return std::nullopt;
  // A cell takes 96 bytes here where __int128 aligns to 16, so the test above lets through at most
  // one group for every six rows.
  return co_moments_in<i128>(xc, yc, rows, g);
}

}  // namespace brumo::frame
