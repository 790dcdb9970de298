#include "frame/text/series_regex.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/parallel.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"
#include "frame/text/pattern_shape.h"
#include "frame/text/regex_dialect.h"
#include "frame/text/text_columns.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

constexpr const char* kSizeLimitText = "Compiled regex exceeds size limit of 10485760 bytes.";

// The pattern that matches `text` literally: every ASCII character that is
// not a letter or digit escaped, NUL spelled out, other bytes as they are.
std::string quote_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0) {
      out += "\\x00";
    } else if (u < 0x80 && !std::isalnum(u)) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string pattern_of(std::string_view pattern, bool literal) {
  return literal ? quote_literal(pattern) : with_unicode_classes(pattern);
}

BrumoErr compile_error(const arrow::Status& status) {
  if (status.message().find("pattern too large") != std::string::npos) return BrumoErr::Err(kSizeLimitText);
  return from_arrow(status);
}

// Whether the pattern is found in each text.
Result<arrow::Datum> contains_kernel(const arrow::Datum& texts, const std::string& pattern) {
  cp::MatchSubstringOptions options(pattern);
  auto out = cp::CallFunction("match_substring_regex", {texts}, &options);
  if (!out.ok()) return compile_error(out.status());
  return *out;
}

// The number of matches in each text: every match is rewritten to itself
// plus one byte, so the growth in bytes is the count. The engine's global
// rewrite skips an empty match at the end of the previous match, as the
// count requires.
Result<arrow::Datum> count_kernel(const arrow::Datum& texts, const std::string& pattern) {
  cp::ReplaceSubstringOptions options(pattern, "\\0#");
  auto grown = cp::CallFunction("replace_substring_regex", {texts}, &options);
  if (!grown.ok()) return compile_error(grown.status());
  FRAME_ASSIGN_OR_RETURN(auto after, cp::CallFunction("binary_length", {*grown}));
  FRAME_ASSIGN_OR_RETURN(auto before, cp::CallFunction("binary_length", {texts}));
  FRAME_ASSIGN_OR_RETURN(auto diff, cp::CallFunction("subtract", {after, before}));
  FRAME_ASSIGN_OR_RETURN(auto count, cp::Cast(diff, arrow::uint32()));
  return count;
}

using Kernel = Result<arrow::Datum> (*)(const arrow::Datum&, const std::string&);

Result<std::shared_ptr<arrow::Array>> one_text(std::string_view text) {
  FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(arrow::StringScalar(std::string(text)), 1));
  return a;
}

// Texts as a utf8 column (symbols by their texts).
Result<Series> as_texts(const Series& s) {
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(s));
  if (decoded.type()->id() == arrow::Type::STRING) return decoded;
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(decoded.data()), arrow::utf8()));
  return Series(decoded.name(), cast.chunked_array());
}

// Whether an engine pattern (already in the engine's dialect) compiles.
Status compiles(const std::string& pattern) {
  BRUMO_ASSIGN_OR_RETURN(auto probe, one_text(""));
  BRUMO_ASSIGN_OR_RETURN(auto out, contains_kernel(arrow::Datum(probe), pattern));
  (void)out;
  return Status();
}

BrumoErr regex_error(const BrumoErr& e) { return BrumoErr::Err("regex error: " + e.message()); }

Result<Series> all_null(const std::string& name, const std::shared_ptr<arrow::DataType>& type, int64_t length) {
  FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayOfNull(type, length));
  return Series(name, a);
}

// Calls f with the chunk as the text array it is (utf8, large or views).
template <typename F>
auto with_text_array(const arrow::Array& chunk, F&& f) {
  switch (chunk.type_id()) {
    case arrow::Type::STRING: return f(static_cast<const arrow::StringArray&>(chunk));
    case arrow::Type::LARGE_STRING: return f(static_cast<const arrow::LargeStringArray&>(chunk));
    default: return f(static_cast<const arrow::StringViewArray&>(chunk));
  }
}

bool is_text_chunk(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

// Rows per task; a multiple of 8, so that every task writes whole bytes of
// the verdict bits.
constexpr int64_t kVerdictMorsel = 1 << 14;

// Whether one pattern is found in every row of a text chunk, a morsel of
// rows per task and the texts read where they are: a plain pattern by a
// byte search, any other by the engine, given only the rows that hold the
// pieces every match needs. `engine_pattern` is the pattern in the
// engine's dialect and is known to compile.
Result<std::shared_ptr<arrow::Array>> contains_chunk(const arrow::Array& chunk, const PatternShape& shape,
                                                     const std::string& engine_pattern) {
  const int64_t n = chunk.length();
  FRAME_ASSIGN_OR_RETURN(auto bits, arrow::AllocateBitmap(n));
  uint8_t* out = bits->mutable_data();
  std::memset(out, 0, static_cast<size_t>(bits->size()));
  std::optional<BrumoErr> failed;
  std::mutex failed_lock;
  const auto morsels = static_cast<size_t>((n + kVerdictMorsel - 1) / kVerdictMorsel);
  with_text_array(chunk, [&](const auto& texts) {
    const bool nulls = texts.null_count() > 0;
    auto set = [out](int64_t i) { out[i >> 3] |= static_cast<uint8_t>(1u << (i & 7)); };
    parallel_for(morsels, [&](size_t m) {
      const int64_t begin = static_cast<int64_t>(m) * kVerdictMorsel, end = std::min(n, begin + kVerdictMorsel);
      using Kind = PatternShape::Kind;
      const std::string_view text = shape.text;
      if (shape.kind != Kind::Regex) {
        for (int64_t i = begin; i < end; ++i) {
          if (nulls && texts.IsNull(i)) continue;
          const std::string_view t = texts.GetView(i);
          bool found = false;
          switch (shape.kind) {
            case Kind::Contains: found = t.find(text) != std::string_view::npos; break;
            case Kind::Prefix: found = t.starts_with(text); break;
            case Kind::Suffix: found = t.ends_with(text); break;
            default: found = t == text; break;
          }
          if (found) set(i);
        }
        return true;
      }
      // The rows that may match, their texts copied once for the engine.
      std::vector<int64_t> rows;
      arrow::StringBuilder candidates;
      for (int64_t i = begin; i < end; ++i) {
        if (nulls && texts.IsNull(i)) continue;
        const std::string_view t = texts.GetView(i);
        if (!holds_in_order(t, shape.required)) continue;
        rows.push_back(i);
        if (!candidates.Append(t).ok()) rows.clear();
      }
      if (rows.empty()) return true;
      auto fail = [&](BrumoErr e) {
        std::lock_guard guard(failed_lock);
        if (!failed) failed.emplace(std::move(e));
        return false;
      };
      auto picked = candidates.Finish();
      if (!picked.ok() || (*picked)->length() != static_cast<int64_t>(rows.size()))
        return fail(BrumoErr::Err("out of memory matching texts"));
      auto found = contains_kernel(arrow::Datum(*picked), engine_pattern);
      if (!found.ok()) return fail(found.error());
      const auto verdicts = found->make_array();
      const auto& v = static_cast<const arrow::BooleanArray&>(*verdicts);
      for (size_t k = 0; k < rows.size(); ++k)
        if (v.Value(static_cast<int64_t>(k))) set(rows[k]);
      return true;
    });
  });
  if (failed) return *failed;
  std::shared_ptr<arrow::Buffer> validity;
  if (chunk.null_count() > 0) {
    FRAME_ASSIGN_OR_RETURN(validity, arrow::internal::CopyBitmap(arrow::default_memory_pool(), chunk.null_bitmap_data(),
                                                                 chunk.offset(), n));
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), n, {std::move(validity), std::move(bits)}, chunk.null_count()));
}

// One pattern against a column of texts or symbols (symbols by their
// dictionary's texts, each looked at once).
Result<Series> contains_one(const Series& strings, std::string_view pattern, bool literal) {
  const auto engine_pattern = pattern_of(pattern, literal);
  if (auto ok = compiles(engine_pattern); !ok.ok()) return regex_error(ok.error());
  const PatternShape shape = pattern_shape(pattern, literal);
  arrow::ArrayVector chunks;
  for (const auto& chunk : strings.data()->chunks()) {
    if (chunk->type_id() == arrow::Type::DICTIONARY) {
      const auto& codes = static_cast<const arrow::DictionaryArray&>(*chunk);
      BRUMO_ASSIGN_OR_RETURN(auto entries, contains_chunk(*codes.dictionary(), shape, engine_pattern));
      FRAME_ASSIGN_OR_RETURN(auto taken, cp::Take(*entries, *codes.indices()));
      chunks.push_back(std::move(taken));
      continue;
    }
    auto verdicts = contains_chunk(*chunk, shape, engine_pattern);
    if (!verdicts.ok()) return regex_error(verdicts.error());
    chunks.push_back(std::move(*verdicts));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::ChunkedArray::Make(std::move(chunks), arrow::boolean()));
  return Series(strings.name(), out);
}

// The kernel over `strings` with `patterns` paired as documented in the
// header. `out_type` is the kernel's result type.
Result<Series> by_patterns(const Series& strings_in, const Series& patterns_in, bool literal, Kernel kernel,
                           const std::shared_ptr<arrow::DataType>& out_type) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto strings, as_texts(strings_in));
  BRUMO_ASSIGN_OR_RETURN(auto patterns, as_texts(patterns_in));
  const std::string& name = strings_in.name();
  if (patterns.length() == 1) {
    FRAME_ASSIGN_OR_RETURN(auto cell, patterns.data()->GetScalar(0));
    if (!cell->is_valid) return all_null(name, out_type, strings.length());
    auto pattern = pattern_of(static_cast<const arrow::StringScalar&>(*cell).view(), literal);
    // The kernel compiles the pattern; with no rows it is not run, so the
    // pattern is compiled on its own.
    if (strings.length() == 0) {
      if (auto ok = compiles(pattern); !ok.ok()) return regex_error(ok.error());
    }
    // The engine's kernels run on one thread: slices of the rows go to
    // the pool.
    auto out = run_in_slices(*strings.data(), out_type,
                             [&](const std::shared_ptr<arrow::Array>& slice) -> Result<std::shared_ptr<arrow::Array>> {
                               BRUMO_ASSIGN_OR_RETURN(auto done, kernel(arrow::Datum(slice), pattern));
                               return done.make_array();
                             });
    if (!out.ok()) return regex_error(out.error());
    return Series(name, *out);
  }
  int64_t length = patterns.length();
  if (strings.length() != 1 && strings.length() != length)
    return BrumoErr::Err(lengths_error(strings.length(), length));
  BRUMO_ASSIGN_OR_RETURN(auto text_array, one_array(strings));
  BRUMO_ASSIGN_OR_RETURN(auto pattern_array, one_array(patterns));
  const auto& texts = static_cast<const arrow::StringArray&>(*text_array);
  const auto& pats = static_cast<const arrow::StringArray&>(*pattern_array);
  // Rows by distinct pattern: each pattern compiled once, its rows run
  // together and the results put back in row order.
  const bool one_string = strings.length() == 1;
  std::unordered_map<std::string_view, std::vector<int64_t>> rows_of;
  std::vector<std::string_view> order;
  for (int64_t i = 0; i < length; ++i) {
    if (pats.IsNull(i)) continue;
    // Every distinct pattern is compiled, also where its string is null.
    auto [it, fresh] = rows_of.try_emplace(pats.GetView(i));
    if (fresh) order.push_back(pats.GetView(i));
    if (texts.IsValid(one_string ? 0 : i)) it->second.push_back(i);
  }
  // Patterns whose rows are all null strings are compiled on their own; the
  // others when their rows run.
  for (auto p : order) {
    if (!rows_of[p].empty()) continue;
    if (auto ok = compiles(pattern_of(p, literal)); !ok.ok()) return regex_error(ok.error());
  }
  std::vector<std::optional<uint64_t>> values(static_cast<size_t>(length));
  for (auto p : order) {
    const auto& rows = rows_of[p];
    if (rows.empty()) continue;
    arrow::Int64Builder idx;
    FRAME_RETURN_NOT_OK(idx.Reserve(static_cast<int64_t>(rows.size())));
    for (int64_t i : rows) idx.UnsafeAppend(one_string ? 0 : i);
    FRAME_ASSIGN_OR_RETURN(auto idx_array, idx.Finish());
    FRAME_ASSIGN_OR_RETURN(auto picked, cp::Take(*text_array, *idx_array));
    auto out = kernel(arrow::Datum(picked), pattern_of(p, literal));
    if (!out.ok()) return regex_error(out.error());
    auto result = out->make_array();
    for (size_t k = 0; k < rows.size(); ++k) {
      auto slot = static_cast<size_t>(rows[k]);
      auto at = static_cast<int64_t>(k);
      if (out_type->id() == arrow::Type::BOOL)
        values[slot] = static_cast<const arrow::BooleanArray&>(*result).Value(at) ? 1 : 0;
      else
        values[slot] = static_cast<const arrow::UInt32Array&>(*result).Value(at);
    }
  }
  std::shared_ptr<arrow::Array> out;
  if (out_type->id() == arrow::Type::BOOL) {
    arrow::BooleanBuilder b;
    FRAME_RETURN_NOT_OK(b.Reserve(length));
    for (const auto& v : values) v ? b.UnsafeAppend(*v != 0) : b.UnsafeAppendNull();
    FRAME_RETURN_NOT_OK(b.Finish(&out));
  } else {
    arrow::UInt32Builder b;
    FRAME_RETURN_NOT_OK(b.Reserve(length));
    for (const auto& v : values) v ? b.UnsafeAppend(static_cast<uint32_t>(*v)) : b.UnsafeAppendNull();
    FRAME_RETURN_NOT_OK(b.Finish(&out));
  }
  return Series(name, out);
}

// Whether a pattern matches exactly its own text: no byte the engine reads
// as an operator, and valid UTF-8 (which the engine would refuse).
bool plain_pattern(std::string_view pattern) {
  static constexpr std::string_view kOperators = "\\^$.|?*+()[]{}";
  for (char c : pattern)
    if (kOperators.find(c) != std::string_view::npos || c == '\0') return false;
  for (size_t i = 0; i < pattern.size();) {
    const auto b = static_cast<unsigned char>(pattern[i]);
    const size_t width = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (width == 0 || i + width > pattern.size()) return false;
    for (size_t k = 1; k < width; ++k)
      if ((static_cast<unsigned char>(pattern[i + k]) & 0xC0) != 0x80) return false;
    i += width;
  }
  return true;
}

// Occurrences of `needle` in `text`, from the left and not overlapping;
// the empty needle is found before every character and at the end, as the
// engine's empty matches step over whole characters.
uint32_t occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) {
    uint32_t characters = 0;
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return characters + 1;
  }
  uint32_t n = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (static_cast<size_t>(end - at) >= needle.size()) {
    const void* found = memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size());
    if (found == nullptr) break;
    ++n;
    at = static_cast<const char*>(found) + needle.size();
  }
  return n;
}

// The occurrences of one plain pattern in every text, in pieces on the
// pool: a cost per byte of text whatever the pattern.
Result<Series> plain_counts(const Series& strings_in, std::string_view needle) {
  BRUMO_ASSIGN_OR_RETURN(auto strings, as_texts(strings_in));
  arrow::ArrayVector chunks;
  for (const auto& chunk : strings.data()->chunks()) {
    const auto& texts = static_cast<const arrow::StringArray&>(*chunk);
    const int64_t n = texts.length();
    FRAME_ASSIGN_OR_RETURN(auto values, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(uint32_t))));
    auto* out = reinterpret_cast<uint32_t*>(values->mutable_data());
    const bool nulls = texts.null_count() > 0;
    parallel_ranges(static_cast<size_t>(n), 1 << 14, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const auto row = static_cast<int64_t>(i);
        out[i] = nulls && texts.IsNull(row) ? 0 : occurrences(texts.GetView(row), needle);
      }
    });
    std::shared_ptr<arrow::Buffer> validity;
    if (nulls) {
      FRAME_ASSIGN_OR_RETURN(validity, arrow::internal::CopyBitmap(arrow::default_memory_pool(),
                                                                   texts.null_bitmap_data(), texts.offset(), n));
    }
    chunks.push_back(arrow::MakeArray(
        arrow::ArrayData::Make(arrow::uint32(), n, {std::move(validity), std::move(values)}, texts.null_count())));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::ChunkedArray::Make(std::move(chunks), arrow::uint32()));
  return Series(strings_in.name(), out);
}

}  // namespace

Status regex_check(std::string_view pattern) {
  BRUMO_TRY(ensure_compute());
  return compiles(pattern_of(pattern, false));
}

Result<bool> regex_found(std::string_view text, std::string_view pattern) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto one, one_text(text));
  BRUMO_ASSIGN_OR_RETURN(auto out, contains_kernel(arrow::Datum(one), pattern_of(pattern, false)));
  return static_cast<const arrow::BooleanArray&>(*out.make_array()).Value(0);
}

Result<int64_t> regex_count(std::string_view text, std::string_view pattern) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto one, one_text(text));
  BRUMO_ASSIGN_OR_RETURN(auto out, count_kernel(arrow::Datum(one), pattern_of(pattern, false)));
  return static_cast<const arrow::UInt32Array&>(*out.make_array()).Value(0);
}

Result<Series> series_regex_contains(const Series& strings, const Series& patterns, bool literal) {
  if (patterns.length() == 1 && patterns.null_count() == 0 && patterns.type()->id() == arrow::Type::STRING) {
    const auto& type = *strings.type();
    const bool texts = is_text_chunk(type.id()) ||
                       (is_symbol_type(type) &&
                        is_text_chunk(static_cast<const arrow::DictionaryType&>(type).value_type()->id()));
    if (texts) {
      BRUMO_TRY(ensure_compute());
      FRAME_ASSIGN_OR_RETURN(auto cell, patterns.data()->GetScalar(0));
      return contains_one(strings, static_cast<const arrow::StringScalar&>(*cell).view(), literal);
    }
  }
  return by_patterns(strings, patterns, literal, &contains_kernel, arrow::boolean());
}

Result<Series> series_regex_count(const Series& strings, const Series& patterns, bool literal) {
  if (patterns.length() == 1 && patterns.null_count() == 0 &&
      (strings.type()->id() == arrow::Type::STRING || is_symbol_type(*strings.type()) ||
       strings.type()->id() == arrow::Type::LARGE_STRING || strings.type()->id() == arrow::Type::STRING_VIEW)) {
    BRUMO_ASSIGN_OR_RETURN(auto pattern_texts, as_texts(patterns));
    FRAME_ASSIGN_OR_RETURN(auto cell, pattern_texts.data()->GetScalar(0));
    const std::string_view pattern = static_cast<const arrow::StringScalar&>(*cell).view();
    if (literal || plain_pattern(pattern)) {
      BRUMO_TRY(ensure_compute());
      return plain_counts(strings, pattern);
    }
  }
  return by_patterns(strings, patterns, literal, &count_kernel, arrow::uint32());
}

}  // namespace brumo::frame
