// Small helpers of expression evaluation: options, arrays, symbols, lists.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>

#include "frame/column/arrow_status.h"
#include "frame/column/memory_budget.h"
#include "frame/exec/gather/repeated_value.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Returns a pointer into `options`, valid only while they live. The first entry with the key wins
// if it appears twice.
const ExprOptionValue* find_option(const ExprOptions& options, std::string_view key) {
  for (const auto& [k, v] : options)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

bool option_bool(const ExprOptions& options, std::string_view key, bool fallback) {
  auto* v = find_option(options, key);
  // A value of another type counts as absent: the fallback is returned, not an error. The integer
  // and string readers do the same.
  if (auto* b = v ? std::get_if<bool>(v) : nullptr) return *b;
  return fallback;
}

int64_t option_i64(const ExprOptions& options, std::string_view key, int64_t fallback) {
  auto* v = find_option(options, key);
  if (auto* i = v ? std::get_if<int64_t>(v) : nullptr) return *i;
  return fallback;
}

double option_f64(const ExprOptions& options, std::string_view key, double fallback) {
  auto* v = find_option(options, key);
  if (auto* d = v ? std::get_if<double>(v) : nullptr) return *d;
  // Integers are accepted too, so an option given as 1 reads as 1.0.
  if (auto* i = v ? std::get_if<int64_t>(v) : nullptr) return static_cast<double>(*i);
  return fallback;
}

std::string option_str(const ExprOptions& options, std::string_view key, std::string fallback) {
  auto* v = find_option(options, key);
  if (auto* s = v ? std::get_if<std::string>(v) : nullptr) return *s;
  return fallback;
}

Result<std::shared_ptr<arrow::Array>> one_array(const Series& series) { return series.combined(); }

// Brings the shapes a kernel may return to one contiguous array. A scalar becomes a one-row array,
// and other kinds, such as a table, are an error.
Result<std::shared_ptr<arrow::Array>> datum_array(const arrow::Datum& datum) {
  if (datum.is_array()) return datum.make_array();
  if (datum.is_chunked_array()) return Series("", datum.chunked_array()).combined();
  if (datum.is_scalar()) {
    FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(*datum.scalar(), 1));
    return a;
  }
  return BrumoErr::Err("a kernel gave no column");
}

Result<Series> scalar_series(std::string name, const std::shared_ptr<arrow::Scalar>& scalar) {
  FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(*scalar, 1));
  return Series(std::move(name), std::move(array));
}

Result<Series> broadcast_to(const Evaluated& value, int64_t length) {
  const Series& s = value.series;
  // The equal length is tested first, so a one-row series for a one-row frame is returned as it
  // is. After that only one row can be stretched: with a height of 5, lengths 1 and 5 pass and 3
  // fails.
  if (s.length() == length) return s;
  if (s.length() != 1)
    return BrumoErr::Err("Series length " + std::to_string(s.length()) + " doesn't match the DataFrame height of " +
                         std::to_string(length));
  FRAME_ASSIGN_OR_RETURN(auto scalar, s.data()->GetScalar(0));
  BRUMO_ASSIGN_OR_RETURN(auto array, repeated_value(*scalar, length));
  return Series(s.name(), std::move(array));
}

Result<Series> decode_symbols(const Series& series) {
  if (!is_symbol_type(*series.type())) return series;
  // The input is chunked, so the kernel's result is too, which `chunked_array()` relies on.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(series.data()), arrow::utf8()));
  return Series(series.name(), out.chunked_array());
}

Result<Series> encode_symbols(const Series& series) {
  auto id = series.type()->id();
  // Symbols only need their chunks brought together by `unify_symbols`. Columns that are neither
  // symbols nor text are returned unchanged.
  if (is_symbol_type(*series.type())) return unify_symbols(series);
  if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING && id != arrow::Type::STRING_VIEW) return series;
  BRUMO_ASSIGN_OR_RETURN(auto array, series.combined());
  FRAME_ASSIGN_OR_RETURN(auto texts, cp::Cast(*array, arrow::utf8()));
  const auto& strings = static_cast<const arrow::StringArray&>(*texts);
  // The views point into the buffers of `texts`, which must therefore stay alive until
  // `make_symbol_array` has returned.
  std::vector<std::optional<std::string_view>> values;
  values.reserve(static_cast<size_t>(strings.length()));
  for (int64_t i = 0; i < strings.length(); ++i)
    values.push_back(strings.IsNull(i) ? std::nullopt : std::optional(strings.GetView(i)));
  BRUMO_ASSIGN_OR_RETURN(auto out, make_symbol_array(values));
  return Series(series.name(), std::move(out));
}

Result<std::shared_ptr<arrow::Array>> concat_arrays(const std::vector<std::shared_ptr<arrow::Array>>& arrays,
                                                    const std::shared_ptr<arrow::DataType>& type) {
  // Concatenate refuses an empty list of arrays, so no parts give an empty array of the requested
  // type.
  if (arrays.empty()) {
    FRAME_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(type));
    return empty;
  }
  std::vector<std::shared_ptr<arrow::Array>> same;
  same.reserve(arrays.size());
  bool dictionaries = false;
  for (const auto& a : arrays) {
    if (a->type()->Equals(*type)) {
      same.push_back(a);
    } else {
      FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(*a, type));
      same.push_back(std::move(cast));
    }
    dictionaries = dictionaries || a->type()->id() == arrow::Type::DICTIONARY;
  }
  if (dictionaries) {
    // Symbol chunks may hold snapshots of different lengths: re-code them
    // all onto the newest before joining them into one array.
    auto chunked = std::make_shared<arrow::ChunkedArray>(same, type);
    BRUMO_ASSIGN_OR_RETURN(auto unified, unify_symbols(chunked));
    auto newest = shared_symbol_categories().snapshot();
    std::vector<std::shared_ptr<arrow::Array>> recoded;
    for (const auto& chunk : unified->chunks()) {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
      // Only the dictionary is swapped; the indices are kept. FromArrays checks them against the
      // new dictionary's length, so an index beyond it fails here.
      FRAME_ASSIGN_OR_RETURN(auto again, arrow::DictionaryArray::FromArrays(type, dict.indices(), newest));
      recoded.push_back(std::move(again));
    }
    FRAME_ASSIGN_OR_RETURN(auto one, arrow::Concatenate(recoded));
    return one;
  }
  // Concatenate needs equal types, which the casts above have ensured.
  FRAME_ASSIGN_OR_RETURN(auto one, arrow::Concatenate(same));
  return one;
}

// Null-typed parts say nothing about the column's type, so they are passed over: parts of type
// null, int64, double give int64. The fallback serves when no part has a type of its own.
std::shared_ptr<arrow::DataType> first_real_type(const std::vector<std::shared_ptr<arrow::Array>>& parts,
                                                 const std::shared_ptr<arrow::DataType>& fallback) {
  for (const auto& p : parts)
    if (p->type()->id() != arrow::Type::NA) return p->type();
  return fallback;
}

// Builds one list column from one values array per row. `valid` needs an entry for each row, and a
// null row still needs an array, usually an empty one, because its length is read as well.
Result<std::shared_ptr<arrow::Array>> make_list(const std::vector<std::shared_ptr<arrow::Array>>& rows,
                                                const std::vector<bool>& valid,
                                                const std::shared_ptr<arrow::DataType>& value_type) {
  BRUMO_ASSIGN_OR_RETURN(auto values, concat_arrays(rows, value_type));
  arrow::Int32Builder offsets;
  arrow::TypedBufferBuilder<bool> validity;
  FRAME_RETURN_NOT_OK(offsets.Reserve(static_cast<int64_t>(rows.size()) + 1));
  // `at` is the running end of the rows: lengths 2, 0, 3 give the offsets 0, 2, 2, 5. The second
  // row is an empty list or a null one depending only on its validity bit.
  int64_t at = 0;
  int64_t nulls = 0;
  FRAME_RETURN_NOT_OK(offsets.Append(0));
  for (size_t i = 0; i < rows.size(); ++i) {
    at += rows[i]->length();
    // List offsets are 32 bits wide. The sum is kept in 64 bits, so this test sees the overflow
    // before the cast below could wrap it.
    if (at > INT32_MAX) return not_enough_memory();
    FRAME_RETURN_NOT_OK(offsets.Append(static_cast<int32_t>(at)));
    FRAME_RETURN_NOT_OK(validity.Append(valid[i]));
    if (!valid[i]) ++nulls;
  }
  FRAME_ASSIGN_OR_RETURN(auto offset_array, offsets.Finish());
  std::shared_ptr<arrow::Buffer> bitmap;
  // Arrow reads a missing bitmap as "all rows valid", so it is only built when there is a null.
  if (nulls > 0) { FRAME_RETURN_NOT_OK(validity.Finish(&bitmap)); }
  // Buffer 1 of a primitive array holds its values, here the offsets; buffer 0 would be its
  // validity bitmap.
  return std::static_pointer_cast<arrow::Array>(std::make_shared<arrow::ListArray>(
      arrow::list(values->type()), static_cast<int64_t>(rows.size()), offset_array->data()->buffers[1], values,
      bitmap, nulls));
}

// Turns a user's offset and length into a (start, count) pair within the height. A negative offset
// counts from the end: height 10, offset -3 and no length give (7, 3).
std::pair<int64_t, int64_t> slice_bounds(int64_t height, int64_t offset, std::optional<int64_t> length) {
  // In 128 bits: offsets and lengths come from users and may be extreme.
  __int128 start = offset < 0 ? static_cast<__int128>(height) + offset : static_cast<__int128>(offset);
  // The end is taken from the unclamped start, so rows before the first use up length: height 10,
  // offset -12 and length 5 run from -2 to 3 and give (0, 3). Clamping the start first would give
  // 5 rows. A negative length counts as 0.
  __int128 end = length ? start + std::max<int64_t>(*length, 0) : static_cast<__int128>(height);
  start = std::clamp<__int128>(start, 0, height);
  // The lower bound is the clamped start, so the count cannot be negative: height 10, offset 12
  // and length 5 give (10, 0).
  end = std::clamp<__int128>(end, start, height);
  return {static_cast<int64_t>(start), static_cast<int64_t>(end - start)};
}

BrumoErr missing_column(const std::string& name, const std::vector<std::string>& names) {
  std::string valid = "[";
  // Each name is quoted, with a comma before all but the first: a and b give ["a", "b"], and no
  // names give [].
  for (size_t i = 0; i < names.size(); ++i) valid += (i ? ", \"" : "\"") + names[i] + "\"";
  return BrumoErr::Err("unable to find column \"" + name + "\"; valid columns: " + valid + "]");
}

}  // namespace brumo::frame
