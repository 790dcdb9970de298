// Symbols in series form: dictionary-encoded strings (int32 codes over
// utf8 categories). Every symbol array the engine makes draws its
// dictionary from one process-wide, append-only category set, so codes
// agree between any two engine-made symbol arrays. Dictionaries from
// elsewhere (files, polars) are unified onto the set when used.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// Hashing and comparing by string_view, so that looking a text up needs no
// std::string of its own.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class SymbolCategories {
 public:
  // The code of a text, adding it when new. Fails only when the set has
  // outgrown 32-bit offsets.
  Result<int32_t> intern(std::string_view text);
  // The code of a text already in the set.
  std::optional<int32_t> find(std::string_view text) const;

  // Every category added so far, as a utf8 array indexed by code. Later
  // snapshots extend earlier ones; taking one is cheap.
  std::shared_ptr<arrow::Array> snapshot() const;

  size_t size() const;
  // The text of a code; empty for an unknown code.
  std::string category(int32_t code) const;

  // Whether an array's dictionary is a snapshot of this set.
  bool owns_dictionary(const arrow::Array& dictionary) const;
  // The same from the dictionary's data, as a dictionary array holds it.
  bool owns_dictionary(const arrow::ArrayData& dictionary) const;

 private:
  Status reserve(size_t extra_bytes);

  mutable std::mutex mu_;
  std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> codes_;
  // Offsets and bytes are written only past what snapshots show; on growth
  // new buffers are made and the old ones kept, so earlier snapshots stay
  // valid and their addresses are never reused.
  std::vector<std::shared_ptr<arrow::Buffer>> offset_generations_;
  std::vector<std::shared_ptr<arrow::Buffer>> data_generations_;
  int64_t count_ = 0;
  int64_t bytes_ = 0;
};

// The process-wide category set, made on first use.
SymbolCategories& shared_symbol_categories();

// dictionary<int32, utf8>: the element type of symbol series.
const std::shared_ptr<arrow::DataType>& symbol_type();

// Whether a type is a dictionary of strings (a symbol column, ours or not).
bool is_symbol_type(const arrow::DataType& type);

// A symbol array over the shared set; nullopt entries are nulls.
Result<std::shared_ptr<arrow::Array>> make_symbol_array(const std::vector<std::optional<std::string_view>>& values);
Result<std::shared_ptr<arrow::Array>> make_symbol_array(const std::vector<std::string>& values);
Result<Series> symbol_series(std::string name, const std::vector<std::string>& values);

// The same column with every dictionary of strings re-coded onto the
// shared set (chunks already over it are kept as they are). Other columns
// come back unchanged.
Result<std::shared_ptr<arrow::ChunkedArray>> unify_symbols(const std::shared_ptr<arrow::ChunkedArray>& column);
Result<Series> unify_symbols(const Series& series);

}  // namespace brumo::frame
