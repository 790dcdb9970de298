/*
 * Decoding walks the body with one position passed by reference, which moves on as bytes are
 * taken. A type byte picks an atom, vector, list, dictionary or table, and nested values come back
 * through the same entry with a greater depth. Tables take two passes: the first finds where every
 * column lies, the second decodes them, on the pool when there is enough to do. Columns already
 * decoded while the message arrived are reused when they describe the same bytes. Slices point
 * into the body, so it must stay in place during the call.
 */
#include "wire/q_decoder.h"

#include <arrow/api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/civil_date.h"
#include "base/value_depth.h"
#include "frame/column/dataframe.h"
#include "wire/le_bytes.h"
#include "wire/q_table_stream.h"
#include "wire/q_types.h"
#include "wire/q_vector_decoder.h"
#include "wire/wire_utf8.h"

namespace brumo::wire {
namespace {

using Span = std::span<const uint8_t>;

// Columns of a table are decoded on the pool from this many body bytes.
constexpr uint64_t kParallelTableBytes = 256 << 10;

// General lists and dictionaries nest; a hostile body must not be able to
// exhaust the stack.

Result<Span> take(Span body, uint64_t pos, uint64_t n) {
  // Written as a subtraction after the first test, since pos + n could wrap for a large n. With a
  // body of 10 bytes, pos 8 and n 3, only 2 bytes remain and the take fails.
  if (pos > body.size() || body.size() - pos < n) return q_truncated(pos, pos + n, body.size());
  return body.subspan(pos, n);
}

// The text up to the next NUL (consumed).
Result<std::string_view> nul_text(Span body, uint64_t& pos, const char* what) {
  // Without a NUL the error reports a need of one byte more than the body has. `pos` moves only
  // after the text has passed the UTF-8 check, and the view returned points into the body.
  const void* nul = pos < body.size() ? std::memchr(body.data() + pos, 0, body.size() - pos) : nullptr;
  if (!nul) return q_truncated(pos, body.size() + 1, body.size());
  const uint64_t end = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - body.data());
  std::string_view text(reinterpret_cast<const char*>(body.data()) + pos, end - pos);
  if (!is_valid_utf8(text)) return BrumoErr::DeserializationErr(std::string("invalid UTF-8 in a q ") + what);
  pos = end + 1;
  return text;
}

template <typename T>
Result<T> read_value(Span body, uint64_t& pos) {
  BRUMO_ASSIGN_OR_RETURN(Span b, take(body, pos, sizeof(T)));
  pos += sizeof(T);
  return load_le<T>(b.data());
}

// Months count from January 2000, and the result is the first day of the month. Floor division
// keeps earlier months right: -1 gives year 1999 and month 12, where truncation would stay in
// 2000. The day number must also fit 32 bits.
Result<OmbraObj> month_atom(int32_t m) {
  const int64_t year = 2000 + floor_div(m, 12);
  const auto month = static_cast<unsigned>(floor_mod(m, 12) + 1);
  if (year < kMinCalendarYear || year > kMaxCalendarYear)
    return BrumoErr::DeserializationErr("q month " + std::to_string(m) + " is outside the date range");
  auto days = days_from_civil(year, month, 1);
  if (!days || *days < INT32_MIN || *days > INT32_MAX)
    return BrumoErr::DeserializationErr("q month " + std::to_string(m) + " is outside the date range");
  return OmbraObj::date(static_cast<int32_t>(*days));
}

// Converting a double outside the int64 range is undefined, so the ends are clamped first and a
// NaN becomes 0, which the shift turns into the q epoch itself. The upper test uses 2^63 because a
// double cannot hold INT64_MAX exactly. The shift is added unsigned, so it wraps rather than
// overflows.
int64_t datetime_atom_millis(double days) {
  const double ms = days * static_cast<double>(q::kDayMillis);
  int64_t r;
  if (std::isnan(ms)) r = 0;
  else if (ms >= 9223372036854775808.0) r = INT64_MAX;
  else if (ms < -9223372036854775808.0) r = INT64_MIN;
  else r = static_cast<int64_t>(ms);
  return static_cast<int64_t>(static_cast<uint64_t>(r) + static_cast<uint64_t>(q::kEpochMillis));
}

// Multiplying unsigned gives an overflow a defined, wrapped result. Of the factors used here only
// the minute one can get there: 2^31 times 60,000,000,000 is about 1.3e20, past the int64 limit
// near 9.2e18.
int64_t wrapping_mul(int32_t v, int64_t factor) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) * static_cast<uint64_t>(factor));
}

Result<std::vector<std::string>> symbol_texts(Span bytes, uint64_t n) {
  std::vector<std::string> out;
  uint64_t at = 5;
  for (uint64_t i = 0; i < n; ++i) {
    BRUMO_ASSIGN_OR_RETURN(std::string_view t, nul_text(bytes, at, "symbol"));
    out.emplace_back(t);
  }
  return out;
}

// The schema of the columns: the one made last on this thread when the
// columns have its names and types. A feed sends the same table shape in
// every update; making the schema (fields and the index of their names)
// costs more than the rest of building such a table.
std::shared_ptr<arrow::Schema> schema_of(const std::vector<frame::Series>& columns) {
  // One schema per thread, so no lock is needed; a table of another shape replaces it.
  thread_local std::shared_ptr<arrow::Schema> kept;
  auto same = [&] {
    if (!kept || kept->num_fields() != static_cast<int>(columns.size())) return false;
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto& field = *kept->field(static_cast<int>(i));
      const auto& type = columns[i].type();
      if (field.name() != columns[i].name()) return false;
      if (field.type() != type && !field.type()->Equals(*type)) return false;
    }
    return true;
  };
  if (same()) return kept;
  arrow::FieldVector fields;
  fields.reserve(columns.size());
  for (const auto& c : columns) fields.push_back(arrow::field(c.name(), c.type()));
  kept = arrow::schema(std::move(fields));
  return kept;
}

// A table from named columns: one height, distinct names.
Result<OmbraObj> table_of(std::vector<frame::Series> columns) {
  // The first column in order that repeats a name or differs in height is
  // the one named.
  std::vector<size_t> order(columns.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indices by name puts repeats side by side, and stability keeps equal names in column
  // order, so the later one counts as the repeat. For names a, b, a, b the order is 0, 2, 1, 3;
  // columns 2 and 3 repeat and the smaller, 2, is kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return columns[a].name() < columns[b].name(); });
  size_t repeat = columns.size();
  for (size_t k = 1; k < order.size(); ++k)
    if (columns[order[k]].name() == columns[order[k - 1]].name()) repeat = std::min(repeat, order[k]);
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (c.length() != columns.front().length())
      return BrumoErr::Err("could not create a table: column '" + c.name() + "' has " + std::to_string(c.length()) +
                           " rows but column '" + columns.front().name() + "' has " +
                           std::to_string(columns.front().length()));
    if (i == repeat) return BrumoErr::Err("could not create a table: column name '" + c.name() + "' is repeated");
  }
  const int64_t height = columns.empty() ? 0 : columns.front().length();
  arrow::ChunkedArrayVector data;
  data.reserve(columns.size());
  for (const auto& c : columns) data.push_back(c.data());
  return OmbraObj::data_frame(frame::DataFrame(arrow::Table::Make(schema_of(columns), std::move(data), height)));
}

// Holds what one decoding shares. The private readers expect `pos` just after the type byte,
// except keyed_table, which starts on the type byte of its key half.
class Decoder {
 public:
  Decoder(Span body, const ParallelRunner* runner, EarlyColumns* early)
      : body_(body), runner_(runner), early_(early) {}

  // `strict` makes a general list hold together as one column instead of falling back to reading
  // item by item. It passes through dictionaries, is forced on for both halves of a keyed table
  // and is off for the items of a mixed list.
  Result<OmbraObj> object(uint64_t& pos, bool strict, int depth) {
    if (static_cast<size_t>(depth) > kMaxValueDepth) return BrumoErr::DeserializationErr("q objects nested too deeply");
    BRUMO_ASSIGN_OR_RETURN(Span tb, take(body_, pos, 1));
    const uint8_t type = tb[0];
    ++pos;
    if (type == q::kGeneralList) return general_list(pos, strict, depth);
    if (type >= 1 && type <= 19) return vector(pos, type);
    switch (type) {
      case q::kTable: return table(pos);
      case q::kDict: return dict(pos, strict, depth);
      case q::kUnary: {
        BRUMO_ASSIGN_OR_RETURN(uint8_t v, read_value<uint8_t>(body_, pos));
        if (v == 0) return OmbraObj::null();
        return BrumoErr::NotSupportedKOperatorErr(v);
      }
      // An error object becomes the failure of the whole decoding, even when it is an item of a
      // mixed list.
      case q::kError: {
        BRUMO_ASSIGN_OR_RETURN(std::string_view text, nul_text(body_, pos, "error"));
        return BrumoErr::ServerErr(std::string(text));
      }
      default: return atom(pos, type);
    }
  }

 private:
  Result<OmbraObj> atom(uint64_t& pos, uint8_t type) {
    switch (type) {
      case q::atom(q::kBoolean): {
        BRUMO_ASSIGN_OR_RETURN(uint8_t b, read_value<uint8_t>(body_, pos));
        return OmbraObj::boolean(b == 1);
      }
      case q::atom(q::kByte): {
        BRUMO_ASSIGN_OR_RETURN(uint8_t b, read_value<uint8_t>(body_, pos));
        return OmbraObj::u8(b);
      }
      case q::atom(q::kShort): {
        BRUMO_ASSIGN_OR_RETURN(int16_t v, read_value<int16_t>(body_, pos));
        return OmbraObj::i16(v);
      }
      case q::atom(q::kInt): {
        BRUMO_ASSIGN_OR_RETURN(int32_t v, read_value<int32_t>(body_, pos));
        return OmbraObj::i32(v);
      }
      case q::atom(q::kLong): {
        BRUMO_ASSIGN_OR_RETURN(int64_t v, read_value<int64_t>(body_, pos));
        return OmbraObj::i64(v);
      }
      case q::atom(q::kReal): {
        BRUMO_ASSIGN_OR_RETURN(float v, read_value<float>(body_, pos));
        return OmbraObj::f32(v);
      }
      case q::atom(q::kFloat): {
        BRUMO_ASSIGN_OR_RETURN(double v, read_value<double>(body_, pos));
        return OmbraObj::f64(v);
      }
      case q::atom(q::kChar): {
        BRUMO_ASSIGN_OR_RETURN(uint8_t c, read_value<uint8_t>(body_, pos));
        const char ch = static_cast<char>(c);
        // One byte of a multi-byte character is not valid UTF-8 alone, so it is converted
        // leniently, where symbols are refused.
        return OmbraObj::string(utf8_lossy(std::string_view(&ch, 1)));
      }
      case q::atom(q::kSymbol): {
        BRUMO_ASSIGN_OR_RETURN(std::string_view text, nul_text(body_, pos, "symbol"));
        return OmbraObj::symbol(std::string(text));
      }
      case q::atom(q::kTimestamp): {
        BRUMO_ASSIGN_OR_RETURN(int64_t v, read_value<int64_t>(body_, pos));
        return OmbraObj::timestamp(q::add_sat(v, q::kEpochNanos));
      }
      case q::atom(q::kMonth): {
        BRUMO_ASSIGN_OR_RETURN(int32_t m, read_value<int32_t>(body_, pos));
        return month_atom(m);
      }
      case q::atom(q::kDate): {
        BRUMO_ASSIGN_OR_RETURN(int32_t v, read_value<int32_t>(body_, pos));
        int32_t d;
        // A sum past the int32 range becomes INT32_MAX, so an input of 2147483647 stays there
        // instead of wrapping to a date in the far past.
        if (__builtin_add_overflow(v, q::kEpochDays, &d)) d = INT32_MAX;
        return OmbraObj::date(d);
      }
      case q::atom(q::kDatetime): {
        BRUMO_ASSIGN_OR_RETURN(double v, read_value<double>(body_, pos));
        return OmbraObj::datetime(datetime_atom_millis(v));
      }
      case q::atom(q::kTimespan): {
        BRUMO_ASSIGN_OR_RETURN(int64_t v, read_value<int64_t>(body_, pos));
        return OmbraObj::duration(v);
      }
      case q::atom(q::kMinute): {
        BRUMO_ASSIGN_OR_RETURN(int32_t v, read_value<int32_t>(body_, pos));
        return OmbraObj::time(wrapping_mul(v, 60000000000));
      }
      case q::atom(q::kSecond): {
        BRUMO_ASSIGN_OR_RETURN(int32_t v, read_value<int32_t>(body_, pos));
        return OmbraObj::time(wrapping_mul(v, 1000000000));
      }
      case q::atom(q::kTime): {
        BRUMO_ASSIGN_OR_RETURN(int32_t v, read_value<int32_t>(body_, pos));
        return OmbraObj::time(wrapping_mul(v, 1000000));
      }
      default: return BrumoErr::NotSupportedKTypeErr(type);
    }
  }

  // The bytes of the vector of `type` whose attribute byte is at pos.
  // Whether the vector of `type` at `pos` is a general list whose items
  // are char vectors (the first one says so).
  bool starts_char_list(uint64_t pos, uint8_t type) const {
    // The count sits one byte after `pos` and the first item's type five bytes after it. The
    // length test comes first so that neither is read past the end, and an empty list does not
    // count as text.
    return type == q::kGeneralList && pos + 5 < body_.size() && load_le<uint32_t>(body_.data() + pos + 1) > 0 &&
           body_[pos + 5] == q::kChar;
  }

  // The extent may lie past the body, so it is compared before the slice is cut, and `pos` moves
  // only on success. The slice keeps the attribute byte and the count at its front, where callers
  // read them.
  Result<Span> vector_bytes(uint64_t& pos, uint8_t type) {
    BRUMO_ASSIGN_OR_RETURN(uint64_t end, q_vector_extent(body_, pos, type));
    if (end > body_.size()) return q_truncated(pos, end, body_.size());
    const Span bytes = body_.subspan(pos, end - pos);
    pos = end;
    return bytes;
  }

  Result<OmbraObj> vector(uint64_t& pos, uint8_t type) {
    BRUMO_ASSIGN_OR_RETURN(Span bytes, vector_bytes(pos, type));
    return decode_q_vector(bytes, type, type != q::kChar);
  }

  // Three readings are tried in turn: a list of char vectors, a list that can be measured as a
  // whole, and a mixed list. Only the last recurses through `object`, and a strict caller never
  // reaches it.
  Result<OmbraObj> general_list(uint64_t& pos, bool strict, int depth) {
    const uint64_t start = pos;
    // A list of char vectors is one text column, its heads walked once;
    // one that does not hold together is read item by item below unless
    // lists must be whole.
    if (starts_char_list(pos, q::kGeneralList)) {
      auto walked = walk_char_list(body_, pos);
      if (walked.ok()) {
        pos = walked->end;
        BRUMO_ASSIGN_OR_RETURN(frame::Series column, char_list_column(body_, *walked, runner_));
        return OmbraObj::series(std::move(column));
      }
      if (strict) return std::move(walked).error();
    }
    auto extent = q_vector_extent(body_, pos, q::kGeneralList);
    if (extent.ok()) {
      const uint64_t end = *extent;
      if (end > body_.size()) return q_truncated(pos, end, body_.size());
      pos = end;
      // Five bytes are just the attribute and a zero count. No item gives a type, so a non-strict
      // caller gets an empty list, while a strict one goes on to the vector decoder.
      if (end == start + 5 && !strict) return OmbraObj::list({});
      return decode_q_vector(body_.subspan(start, end - start), q::kGeneralList, true);
    }
    if (strict) return std::move(extent).error();
    BRUMO_ASSIGN_OR_RETURN(Span head, take(body_, pos, 5));
    const uint64_t n = load_le<uint32_t>(head.data() + 1);
    pos += 5;
    // Every object takes at least two bytes: no room is reserved for
    // items the body cannot hold.
    if (n > (body_.size() - pos) / 2) return q_truncated(pos, pos + 2 * n, body_.size());
    MixedList items;
    items.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      BRUMO_ASSIGN_OR_RETURN(OmbraObj item, object(pos, false, depth + 1));
      items.push_back(std::move(item));
    }
    return OmbraObj::list(std::move(items));
  }

  Result<OmbraObj> dict(uint64_t& pos, bool strict, int depth) {
    BRUMO_ASSIGN_OR_RETURN(Span kb, take(body_, pos, 1));
    const uint8_t key_type = kb[0];
    // `pos` is still on the type byte here, because a keyed table reads both halves as complete
    // objects.
    if (key_type == q::kTable) return keyed_table(pos, depth);
    if (key_type != q::kSymbol)
      return BrumoErr::Err("Only support symbol keys dictionary or keyed table, got k type " +
                           std::to_string(key_type));
    ++pos;
    BRUMO_ASSIGN_OR_RETURN(Span key_bytes, vector_bytes(pos, q::kSymbol));
    BRUMO_ASSIGN_OR_RETURN(auto keys, symbol_texts(key_bytes, load_le<uint32_t>(key_bytes.data() + 1)));
    BRUMO_ASSIGN_OR_RETURN(Span vb, take(body_, pos, 1));
    const uint8_t value_type = vb[0];
    auto refuse = [](uint8_t t) {
      return BrumoErr::Err("Not support k type " + std::to_string(t) + " values in dictionary");
    };
    // Values must be a vector or a list; atoms, tables and nested dictionaries are refused before
    // their bytes are read.
    if (value_type >= 20) return refuse(value_type);
    BRUMO_ASSIGN_OR_RETURN(OmbraObj values, object(pos, strict, depth + 1));
    Dict out;
    if (const auto* series = values.get_if<Kind::Series>()) {
      // Keys and values pair up by position and the shorter side decides: three keys with two
      // values give two entries.
      const uint64_t n = std::min<uint64_t>(keys.size(), static_cast<uint64_t>(series->length()));
      for (uint64_t i = 0; i < n; ++i) {
        BRUMO_ASSIGN_OR_RETURN(OmbraObj cell, OmbraObj::from_any_value(*series->data(), static_cast<int64_t>(i)));
        out.insert(keys[i], std::move(cell));
      }
    } else if (auto* items = values.get_if<Kind::MixedList>()) {
      const uint64_t n = std::min<uint64_t>(keys.size(), items->size());
      for (uint64_t i = 0; i < n; ++i) out.insert(keys[i], std::move((*items)[i]));
    } else {
      return refuse(value_type);
    }
    return OmbraObj::dict(std::move(out));
  }

  // Both halves must turn into data frames before they are joined, key columns in front. Early
  // columns can only go to the key half, since the first table read takes them.
  Result<OmbraObj> keyed_table(uint64_t& pos, int depth) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj key, object(pos, true, depth + 1));
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame key_df, std::move(key).into_df());
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, object(pos, true, depth + 1));
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame value_df, std::move(value).into_df());
    std::vector<frame::Series> columns = key_df.columns();
    for (auto& c : value_df.columns()) columns.push_back(std::move(c));
    if (columns.empty()) return OmbraObj::data_frame(frame::DataFrame());
    // Halves of different heights or with a shared name cannot form a
    // table; they are refused rather than joined unchecked.
    return table_of(std::move(columns));
  }

  // The names are a symbol vector, followed by a general list whose six head bytes are stepped
  // over; the number of columns comes from the names. Each name was found in the body before room
  // is reserved, so `n` cannot exceed the bytes received.
  Result<OmbraObj> table(uint64_t& pos) {
    // The attribute byte, then 99 and 11, unchecked.
    BRUMO_TRY(take(body_, pos, 3));
    pos += 3;
    BRUMO_ASSIGN_OR_RETURN(Span name_bytes, vector_bytes(pos, q::kSymbol));
    const uint64_t n = load_le<uint32_t>(name_bytes.data() + 1);
    BRUMO_ASSIGN_OR_RETURN(auto names, symbol_texts(name_bytes, n));
    BRUMO_TRY(take(body_, pos, 6));
    pos += 6;
    // Handed over once: clearing the member keeps later tables in the same body from looking at
    // these columns.
    EarlyColumns* early = std::exchange(early_, nullptr);
    std::vector<std::pair<uint8_t, Span>> slices;
    slices.reserve(n);
    std::vector<std::optional<CharListHeads>> heads(n);
    for (uint64_t i = 0; i < n; ++i) {
      BRUMO_ASSIGN_OR_RETURN(Span tb, take(body_, pos, 1));
      ++pos;
      // A column decoded while the table arrived was found to end where
      // it ends: its items are not walked again.
      if (early && i < early->size()) {
        const EarlyColumn& e = (*early)[i];
        // The address shows that the early column began at this very byte, so with the same type
        // its recorded size can be used to step over it.
        if (e.series && e.type == tb[0] && e.bytes.data() == body_.data() + pos) {
          slices.emplace_back(tb[0], e.bytes);
          pos += e.bytes.size();
          continue;
        }
      }
      // A text column's heads are walked once: where it ends and where
      // its texts go are found together.
      if (starts_char_list(pos, tb[0])) {
        BRUMO_ASSIGN_OR_RETURN(CharListHeads walked, walk_char_list(body_, pos));
        slices.emplace_back(tb[0], body_.subspan(pos, walked.end - pos));
        pos = walked.end;
        heads[i] = std::move(walked);
        continue;
      }
      BRUMO_ASSIGN_OR_RETURN(Span bytes, vector_bytes(pos, tb[0]));
      slices.emplace_back(tb[0], bytes);
    }
    std::vector<Result<frame::Series>> decoded(n, Result<frame::Series>(BrumoErr()));
    std::vector<size_t> pending;
    pending.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (early && i < early->size()) {
        EarlyColumn& e = (*early)[i];
        // A column is moved out only when type, start and size all agree with the slice; otherwise
        // it is decoded again.
        if (e.series && e.type == slices[i].first && e.bytes.data() == slices[i].second.data() &&
            e.bytes.size() == slices[i].second.size()) {
          decoded[i] = std::move(*e.series);
          continue;
        }
      }
      pending.push_back(i);
    }
    // `k` counts pending columns and `i` table columns: if column 0 of three was reused, k = 0
    // decodes column 1. Each call writes only its own slot, so no lock is needed, but the runner
    // must finish every call before it returns, because the slots are read right after.
    auto decode = [&](size_t k) {
      const size_t i = pending[k];
      decoded[i] = heads[i] ? char_list_column(body_, *heads[i], runner_)
                            : decode_q_nested(slices[i].second, slices[i].first, runner_);
    };
    // Waking pool threads costs more than decoding a small table on this one.
    uint64_t pending_bytes = 0;
    for (size_t i : pending) pending_bytes += slices[i].second.size();
    // The pool takes over from 262,144 pending bytes spread over at least two columns; reused
    // columns do not count. A single large column is decoded from this thread, with the runner
    // passed along.
    if (runner_ && *runner_ && pending.size() > 1 && pending_bytes >= kParallelTableBytes) {
      (*runner_)(pending.size(), decode);
    } else {
      for (size_t k = 0; k < pending.size(); ++k) decode(k);
    }
    if (n == 0) return OmbraObj::data_frame(frame::DataFrame());
    std::vector<frame::Series> columns;
    columns.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // Results are checked in column order, so the leftmost failure is reported whichever thread
      // finished first.
      if (!decoded[i].ok()) return decoded[i].error();
      columns.push_back(decoded[i]->rename(names[i]));
    }
    return table_of(std::move(columns));
  }

  Span body_;
  const ParallelRunner* runner_;
  // Null once the first table has taken the columns, or when the caller had none.
  EarlyColumns* early_;
};

}  // namespace

// `pos` starts on a type byte and on success ends just after the object, so a caller can tell
// whether bytes remain. After a failure it may stand partway through.
Result<OmbraObj> decode_q_object(std::span<const uint8_t> body, uint64_t& pos, bool strict_lists,
                                 const ParallelRunner* runner, EarlyColumns* early) {
  Decoder decoder(body, runner, early);
  return decoder.object(pos, strict_lists, 0);
}

}  // namespace brumo::wire
