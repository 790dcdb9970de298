#include "frame/exec/join/join_keys.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/group/group_ids.h"
#include "frame/exec/group/hash_ids.h"
#include "frame/exec/group/int_keys.h"
#include "frame/exec/join/key_bitmap.h"
#include "frame/symbols/dictionary_codes.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// Rows per task: large enough that starting a task is noise, small enough
// to spread a column over every thread.
constexpr int64_t kMorselRows = 1 << 16;

// Rows [start, start + length) of one chunk, which are rows
// [row, row + length) of the column.
struct Morsel {
  int chunk = 0;
  int64_t start = 0, length = 0, row = 0;
};

std::vector<Morsel> morsels_of(const arrow::ChunkedArray& data) {
  std::vector<Morsel> out;
  int64_t row = 0;
  for (int c = 0; c < data.num_chunks(); ++c) {
    const int64_t n = data.chunk(c)->length();
    for (int64_t start = 0; start < n; start += kMorselRows)
      out.push_back(Morsel{c, start, std::min<int64_t>(kMorselRows, n - start), row + start});
    row += n;
  }
  return out;
}

template <typename Body>
void for_each_morsel(const std::vector<Morsel>& morsels, Body&& body) {
  parallel_for(morsels.size(), [&](size_t k) {
    body(morsels[k]);
    return true;
  });
}

// The non-null values of a column of integers into a bitmap, a run of
// morsels per thread; true when some value came twice.
bool add_values(KeyBitmap& members, const arrow::ChunkedArray& data, const std::vector<Morsel>& morsels) {
  const size_t pieces = std::min(morsels.size(), parallel_width());
  const size_t step = pieces == 0 ? 0 : (morsels.size() + pieces - 1) / pieces;
  return members.add_pieces(pieces, [&](size_t p, auto&& add) {
    for (size_t k = p * step; k < std::min(morsels.size(), (p + 1) * step); ++k) {
      const Morsel& m = morsels[k];
      const auto& chunk = *data.chunk(m.chunk);
      const bool nulls = chunk.null_count() > 0;
      visit_ints(chunk, [&](const auto* v) {
        for (int64_t i = m.start; i < m.start + m.length; ++i)
          if (!nulls || chunk.IsValid(i)) add(static_cast<int64_t>(v[i]));
      });
    }
  });
}

bool is_text_id(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

// Calls visit(i, text) for rows [start, start + length) of a text chunk,
// skipping nulls.
template <typename Visit>
void with_texts(const arrow::Array& chunk, int64_t start, int64_t length, Visit&& visit) {
  auto run = [&](const auto& a) {
    const bool nulls = a.null_count() > 0;
    for (int64_t i = 0; i < length; ++i)
      if (!nulls || a.IsValid(start + i)) visit(i, std::string_view(a.GetView(start + i)));
  };
  switch (chunk.type_id()) {
    case arrow::Type::STRING: return run(static_cast<const arrow::StringArray&>(chunk));
    case arrow::Type::LARGE_STRING: return run(static_cast<const arrow::LargeStringArray&>(chunk));
    default: return run(static_cast<const arrow::StringViewArray&>(chunk));
  }
}

// One key of both sides as ids; `count` bounds them.
struct KeyIds {
  uint32_t count = 0;
  ScratchVector<uint32_t> build, probe;
};

// Integers: ids from a bitmap of the build side's values when their range
// is not too wide for one, else from a hash table of them.
KeyIds int_key_ids(const arrow::ChunkedArray& build, const arrow::ChunkedArray& probe) {
  KeyIds out;
  out.build.resize(static_cast<size_t>(build.length()));
  out.probe.resize(static_cast<size_t>(probe.length()));
  const auto build_morsels = morsels_of(build), probe_morsels = morsels_of(probe);
  std::vector<int64_t> lows(build_morsels.size(), std::numeric_limits<int64_t>::max());
  std::vector<int64_t> highs(build_morsels.size(), std::numeric_limits<int64_t>::min());
  parallel_for(build_morsels.size(), [&](size_t k) {
    const Morsel& m = build_morsels[k];
    const auto& chunk = *build.chunk(m.chunk);
    const bool nulls = chunk.null_count() > 0;
    int64_t lo = lows[k], hi = highs[k];
    visit_ints(chunk, [&](const auto* v) {
      for (int64_t i = m.start; i < m.start + m.length; ++i) {
        if (nulls && chunk.IsNull(i)) continue;
        lo = std::min<int64_t>(lo, v[i]);
        hi = std::max<int64_t>(hi, v[i]);
      }
    });
    lows[k] = lo;
    highs[k] = hi;
    return true;
  });
  const int64_t lo = lows.empty() ? 0 : *std::min_element(lows.begin(), lows.end());
  const int64_t hi = highs.empty() ? -1 : *std::max_element(highs.begin(), highs.end());
  if (lo > hi) {
    // No build key at all: nothing matches.
    std::fill(out.build.begin(), out.build.end(), kNoKey);
    std::fill(out.probe.begin(), out.probe.end(), kNoKey);
    return out;
  }
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  auto number = [&](const arrow::ChunkedArray& data, const std::vector<Morsel>& morsels, uint32_t* ids, auto id_of) {
    for_each_morsel(morsels, [&](const Morsel& m) {
      const auto& chunk = *data.chunk(m.chunk);
      const bool nulls = chunk.null_count() > 0;
      uint32_t* at = ids + m.row;
      visit_ints(chunk, [&](const auto* v) {
        for (int64_t i = 0; i < m.length; ++i)
          at[i] = nulls && chunk.IsNull(m.start + i) ? kNoKey : id_of(static_cast<int64_t>(v[m.start + i]));
      });
    });
  };
  if (span < KeyBitmap::span_limit(build.length() + probe.length())) {
    KeyBitmap members(lo, span);
    add_values(members, build, build_morsels);
    members.rank();
    auto id_of = [&](int64_t x) { return members.id(x); };
    number(build, build_morsels, out.build.data(), id_of);
    number(probe, probe_morsels, out.probe.data(), id_of);
    out.count = members.count();
    return out;
  }
  // The table is filled on one thread, sized for every build row, then
  // only read.
  IntIds table(static_cast<size_t>(build.length()));
  int64_t row = 0;
  for (const auto& chunk : build.chunks()) {
    const bool nulls = chunk->null_count() > 0;
    visit_ints(*chunk, [&](const auto* v) {
      for (int64_t i = 0; i < chunk->length(); ++i)
        out.build[static_cast<size_t>(row + i)] =
            nulls && chunk->IsNull(i) ? kNoKey : table.id(static_cast<uint64_t>(static_cast<int64_t>(v[i])));
    });
    row += chunk->length();
  }
  number(probe, probe_morsels, out.probe.data(),
         [&](int64_t x) { return table.find(static_cast<uint64_t>(x)); });
  out.count = table.count();
  return out;
}

// A dictionary's texts as ids of the table (kNoKey for a null entry or,
// when only looking up, a text the table lacks).
std::vector<uint32_t> dictionary_ids(const arrow::Array& dictionary, TextIds& table, bool add) {
  const auto texts = text_views(dictionary);
  std::vector<uint32_t> out(texts.size());
  for (size_t k = 0; k < texts.size(); ++k)
    out[k] = dictionary.IsNull(static_cast<int64_t>(k)) ? kNoKey : add ? table.id(texts[k]) : table.find(texts[k]);
  return out;
}

// Symbol rows as ids through their dictionaries' ids; chunks that share a
// dictionary look its texts up once.
void symbol_rows(const arrow::ChunkedArray& data, TextIds& table, bool add, uint32_t* ids) {
  std::vector<std::vector<uint32_t>> maps(static_cast<size_t>(data.num_chunks()));
  const arrow::ArrayData* last = nullptr;
  for (int c = 0; c < data.num_chunks(); ++c) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*data.chunk(c));
    if (last != nullptr && dict.dictionary()->data().get() == last) {
      maps[static_cast<size_t>(c)] = maps[static_cast<size_t>(c - 1)];
      continue;
    }
    last = dict.dictionary()->data().get();
    maps[static_cast<size_t>(c)] = dictionary_ids(*dict.dictionary(), table, add);
  }
  for_each_morsel(morsels_of(data), [&](const Morsel& m) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*data.chunk(m.chunk));
    const auto& map = maps[static_cast<size_t>(m.chunk)];
    const auto size = static_cast<int64_t>(map.size());
    const auto indices = dict.indices()->Slice(m.start, m.length);
    uint32_t* at = ids + m.row;
    for_each_code(*indices, [&](int64_t code) {
      *at++ = code >= 0 && code < size ? map[static_cast<size_t>(code)] : kNoKey;
    });
  });
}

// Text rows of the build side numbered: the rows in a piece per thread,
// each numbered into a table of its own, then the tables merged (their
// texts in piece order) and every morsel's ids renumbered. When the first
// morsel is mostly distinct texts, the pieces' tables would hold nearly
// every row twice over, and one table takes every morsel in turn instead.
void build_text_rows(const arrow::ChunkedArray& data, TextIds& table, uint32_t* ids) {
  const auto morsels = morsels_of(data);
  if (morsels.empty()) return;
  auto run = [&](const Morsel& m, TextIds& into) {
    uint32_t* at = ids + m.row;
    std::fill(at, at + m.length, kNoKey);
    with_texts(*data.chunk(m.chunk), m.start, m.length,
               [&](int64_t i, std::string_view text) { at[i] = into.id(text); });
  };
  run(morsels[0], table);
  const size_t pieces = std::min(morsels.size() - 1, parallel_width());
  if (pieces <= 1 || table.count() > kMorselRows / 2) {
    for (size_t k = 1; k < morsels.size(); ++k) run(morsels[k], table);
    return;
  }
  // Piece p takes morsels 1 + [p * step, (p + 1) * step).
  const size_t step = (morsels.size() - 1 + pieces - 1) / pieces;
  std::vector<TextIds> locals;
  for (size_t p = 0; p < pieces; ++p) locals.emplace_back(std::max<size_t>(table.count(), 256));
  parallel_for(pieces, [&](size_t p) {
    for (size_t k = 1 + p * step; k < std::min(morsels.size(), 1 + (p + 1) * step); ++k) run(morsels[k], locals[p]);
    return true;
  });
  std::vector<std::vector<uint32_t>> maps(pieces);
  for (size_t p = 0; p < pieces; ++p) {
    maps[p].resize(locals[p].count());
    for (uint32_t j = 0; j < locals[p].count(); ++j) maps[p][j] = table.id(locals[p].text(j));
  }
  parallel_for(morsels.size() - 1, [&](size_t k) {
    const Morsel& m = morsels[k + 1];
    const auto& map = maps[k / step];
    uint32_t* at = ids + m.row;
    for (int64_t i = 0; i < m.length; ++i)
      if (at[i] != kNoKey) at[i] = map[at[i]];
    return true;
  });
}

void probe_text_rows(const arrow::ChunkedArray& data, const TextIds& table, uint32_t* ids) {
  for_each_morsel(morsels_of(data), [&](const Morsel& m) {
    uint32_t* at = ids + m.row;
    std::fill(at, at + m.length, kNoKey);
    with_texts(*data.chunk(m.chunk), m.start, m.length,
               [&](int64_t i, std::string_view text) { at[i] = table.find(text); });
  });
}

// Texts and symbols, in any mix of layouts: ids from one table of the
// build side's distinct texts.
KeyIds text_key_ids(const arrow::ChunkedArray& build, const arrow::ChunkedArray& probe) {
  KeyIds out;
  out.build.resize(static_cast<size_t>(build.length()));
  out.probe.resize(static_cast<size_t>(probe.length()));
  TextIds table(1024);
  if (is_symbol_type(*build.type()))
    symbol_rows(build, table, true, out.build.data());
  else
    build_text_rows(build, table, out.build.data());
  if (is_symbol_type(*probe.type()))
    symbol_rows(probe, table, false, out.probe.data());
  else
    probe_text_rows(probe, table, out.probe.data());
  out.count = table.count();
  return out;
}

enum class KeyKind { Ints, Texts, Other };

KeyKind kind_of(const arrow::DataType& a, const arrow::DataType& b) {
  const auto texty = [](const arrow::DataType& t) { return is_text_id(t.id()) || is_symbol_type(t); };
  if (texty(a) && texty(b)) return KeyKind::Texts;
  if (is_int_like(a.id()) && is_int_like(b.id()) &&
      (a.Equals(b) || (is_plain_integer(a.id()) && is_plain_integer(b.id()))))
    return KeyKind::Ints;
  return KeyKind::Other;
}

}  // namespace

std::optional<Result<JoinKeyIds>> join_key_ids(const std::vector<Series>& build, const std::vector<Series>& probe) {
  if (build.empty() || build.size() != probe.size()) return std::nullopt;
  for (size_t k = 0; k < build.size(); ++k)
    if (kind_of(*build[k].type(), *probe[k].type()) == KeyKind::Other) return std::nullopt;
  std::vector<KeyIds> keys;
  for (size_t k = 0; k < build.size(); ++k) {
    const auto& b = *build[k].data();
    const auto& p = *probe[k].data();
    keys.push_back(kind_of(*b.type(), *p.type()) == KeyKind::Ints ? int_key_ids(b, p) : text_key_ids(b, p));
  }
  JoinKeyIds out;
  if (keys.size() == 1) {
    out.count = keys[0].count;
    out.build = std::move(keys[0].build);
    out.probe = std::move(keys[0].probe);
    return out;
  }
  // Several keys as one code per row, mixed radix; when the codes span
  // little they are the ids, else the build side's distinct codes are.
  uint64_t radix = 1;
  for (const auto& k : keys) {
    const uint64_t count = std::max<uint32_t>(k.count, 1);
    if (radix > std::numeric_limits<uint64_t>::max() / count) return std::nullopt;
    radix *= count;
  }
  auto codes_of = [&](auto side, size_t n) {
    ScratchVector<uint64_t> codes(n);
    parallel_ranges(n, kMorselRows, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        uint64_t code = 0;
        for (const auto& k : keys) {
          const uint32_t id = side(k)[i];
          if (id == kNoKey) {
            code = std::numeric_limits<uint64_t>::max();
            break;
          }
          code = code * std::max<uint32_t>(k.count, 1) + id;
        }
        codes[i] = code;
      }
    });
    return codes;
  };
  constexpr uint64_t kNoCode = std::numeric_limits<uint64_t>::max();
  const auto build_codes = codes_of([](const KeyIds& k) -> const auto& { return k.build; }, keys[0].build.size());
  const auto probe_codes = codes_of([](const KeyIds& k) -> const auto& { return k.probe; }, keys[0].probe.size());
  out.build.resize(build_codes.size());
  out.probe.resize(probe_codes.size());
  if (radix - 1 < KeyBitmap::span_limit(static_cast<int64_t>(build_codes.size() + probe_codes.size()))) {
    KeyBitmap members(0, radix - 1);
    const size_t n = build_codes.size();
    const size_t pieces = std::max<size_t>(1, std::min(parallel_width(), n / kMorselRows));
    members.add_pieces(pieces, [&](size_t p, auto&& add) {
      for (size_t i = n * p / pieces; i < n * (p + 1) / pieces; ++i)
        if (build_codes[i] != kNoCode) add(static_cast<int64_t>(build_codes[i]));
    });
    members.rank();
    auto rank = [&](const ScratchVector<uint64_t>& codes, ScratchVector<uint32_t>& ids) {
      parallel_ranges(codes.size(), kMorselRows, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
          ids[i] = codes[i] == kNoCode ? kNoKey : members.id(static_cast<int64_t>(codes[i]));
      });
    };
    rank(build_codes, out.build);
    rank(probe_codes, out.probe);
    out.count = members.count();
    return out;
  }
  IntIds table(build_codes.size());
  for (size_t i = 0; i < build_codes.size(); ++i)
    out.build[i] = build_codes[i] == kNoCode ? kNoKey : table.id(build_codes[i]);
  parallel_ranges(probe_codes.size(), kMorselRows, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) out.probe[i] = probe_codes[i] == kNoCode ? kNoKey : table.find(probe_codes[i]);
  });
  out.count = table.count();
  return out;
}

namespace {

// The least and greatest non-null value of a column of integers.
std::pair<int64_t, int64_t> int_bounds(const arrow::ChunkedArray& data, const std::vector<Morsel>& morsels) {
  std::vector<int64_t> lows(morsels.size(), std::numeric_limits<int64_t>::max());
  std::vector<int64_t> highs(morsels.size(), std::numeric_limits<int64_t>::min());
  for_each_morsel(morsels, [&](const Morsel& m) {
    const auto& chunk = *data.chunk(m.chunk);
    const bool nulls = chunk.null_count() > 0;
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    visit_ints(chunk, [&](const auto* v) {
      for (int64_t i = m.start; i < m.start + m.length; ++i) {
        if (nulls && chunk.IsNull(i)) continue;
        lo = std::min<int64_t>(lo, v[i]);
        hi = std::max<int64_t>(hi, v[i]);
      }
    });
    const size_t k = static_cast<size_t>(&m - morsels.data());
    lows[k] = lo;
    highs[k] = hi;
  });
  const int64_t lo = lows.empty() ? 0 : *std::min_element(lows.begin(), lows.end());
  const int64_t hi = highs.empty() ? -1 : *std::max_element(highs.begin(), highs.end());
  return {lo, hi};
}

// Several integer keys without nulls whose ranges multiply to a span a
// bitmap holds: whether some row's values repeat, found by setting the bit
// of every row's mixed-radix code; nullopt when the keys are not such.
std::optional<bool> int_codes_distinct(const std::vector<Series>& keys, int64_t height) {
  std::vector<std::pair<int64_t, uint64_t>> ranges;  // least value, number of values
  uint64_t radix = 1;
  for (const auto& key : keys) {
    const auto& data = *key.data();
    if (!is_int_like(data.type()->id()) || data.null_count() > 0 || data.num_chunks() != 1) return std::nullopt;
    const auto [lo, hi] = int_bounds(data, morsels_of(data));
    if (lo > hi) return true;
    const uint64_t values = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    if (values == 0 || radix > KeyBitmap::span_limit(height) / values) return std::nullopt;
    radix *= values;
    ranges.emplace_back(lo, values);
  }
  KeyBitmap seen(0, radix - 1);
  const auto n = static_cast<size_t>(height);
  const size_t pieces = std::max<size_t>(1, std::min(parallel_width(), n / kMorselRows));
  std::vector<const arrow::Array*> chunks;
  for (const auto& key : keys) chunks.push_back(key.data()->chunk(0).get());
  return !seen.add_pieces(pieces, [&](size_t p, auto&& add) {
    const size_t begin = n * p / pieces, end = n * (p + 1) / pieces;
    std::vector<uint64_t> codes(end - begin, 0);
    for (size_t k = 0; k < chunks.size(); ++k) {
      const auto [lo, values] = ranges[k];
      visit_ints(*chunks[k], [&](const auto* v) {
        for (size_t i = begin; i < end; ++i)
          codes[i - begin] = codes[i - begin] * values +
                             (static_cast<uint64_t>(static_cast<int64_t>(v[i])) - static_cast<uint64_t>(lo));
      });
    }
    for (uint64_t code : codes) add(static_cast<int64_t>(code));
  });
}

}  // namespace

Result<bool> keys_distinct(const std::vector<Series>& keys, int64_t height) {
  if (keys.size() == 1 && is_int_like(keys[0].type()->id())) {
    const auto& data = *keys[0].data();
    if (data.null_count() > 1) return false;
    const auto morsels = morsels_of(data);
    const auto [lo, hi] = int_bounds(data, morsels);
    if (lo > hi) return true;
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (span < KeyBitmap::span_limit(height)) {
      KeyBitmap seen(lo, span);
      return !add_values(seen, data, morsels);
    }
  }
  if (keys.size() > 1)
    if (auto distinct = int_codes_distinct(keys, height)) return *distinct;
  BRUMO_ASSIGN_OR_RETURN(auto groups, dense_group_ids(keys, height));
  return static_cast<int64_t>(groups.count) == height;
}

}  // namespace brumo::frame
