/*
 * Finds the text columns of a Parquet file that are stored wholly as dictionary codes, and turns
 * such columns, once read as dictionaries, back into plain text. The first step records leaf, name
 * and type at the same position of three lists; the second looks columns up by name and takes the
 * type from that position. Each chunk is spelled by a direct copy when its layout allows, and by
 * Arrow's cast otherwise.
 */
#include "frame/exec/scan/dictionary_text.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/metadata.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "frame/column/arrow_status.h"

namespace brumo::frame {
namespace {

// Only data pages count, since the dictionary's own page has another encoding. A writer may fall
// back to plain pages partway through a chunk, so one such page rules it out, and so do absent
// statistics, which prove nothing.
bool dictionary_pages_only(const parquet::ColumnChunkMetaData& chunk) {
  const auto& stats = chunk.encoding_stats();
  if (stats.empty()) return false;
  for (const auto& s : stats) {
    const bool data = s.page_type == parquet::PageType::DATA_PAGE || s.page_type == parquet::PageType::DATA_PAGE_V2;
    if (data && s.encoding != parquet::Encoding::RLE_DICTIONARY && s.encoding != parquet::Encoding::PLAIN_DICTIONARY)
      return false;
  }
  return true;
}

// One chunk of codes into text of the field's type (utf8, or large_utf8
// with 64-bit offsets): the lengths summed, then each value copied.
template <typename TextArray, typename Offset>
Result<std::shared_ptr<arrow::Array>> spell_as(const arrow::DictionaryArray& d, const TextArray& words,
                                               const std::shared_ptr<arrow::DataType>& type) {
  // Holds because the caller has checked for 32-bit codes with no offset and a dictionary without
  // nulls.
  const auto& codes = static_cast<const arrow::Int32Array&>(*d.indices());
  const int64_t n = codes.length();
  const int32_t* code = codes.raw_values();
  const int64_t words_count = words.length();
  const bool nulls = codes.null_count() > 0;
  // The words copied with room behind them, so that short ones move as one
  // fixed-size block.
  constexpr int64_t kBlock = 16;
  // The offsets of a sliced dictionary need not begin at 0, so positions in the padded copy are
  // taken relative to the first one.
  const auto* word_at = words.raw_value_offsets();
  const int64_t word_bytes = word_at[words_count] - word_at[0];
  std::vector<uint8_t> padded(static_cast<size_t>(word_bytes) + kBlock, 0);
  if (word_bytes > 0) std::memcpy(padded.data(), words.value_data()->data() + word_at[0], static_cast<size_t>(word_bytes));
  FRAME_ASSIGN_OR_RETURN(auto offsets, arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(Offset))));
  auto* at = reinterpret_cast<Offset*>(offsets->mutable_data());
  int64_t bytes = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Words "ab" and "cde" with codes 1, null, 0 give offsets 0, 3, 3, 5. The clamp only keeps the
    // conversion in range: past the limit these offsets are dropped for the cast below.
    at[i] = static_cast<Offset>(std::min<int64_t>(bytes, std::numeric_limits<Offset>::max()));
    if (nulls && codes.IsNull(i)) continue;
    // Checked before the code is used as an index, and after nulls are skipped, as the code under
    // a null may be anything.
    if (code[i] < 0 || code[i] >= words_count) return BrumoErr::Err("a dictionary code beyond its dictionary");
    bytes += word_at[code[i] + 1] - word_at[code[i]];
  }
  if (bytes > std::numeric_limits<Offset>::max()) {
    FRAME_ASSIGN_OR_RETURN(auto cast, arrow::compute::Cast(d, type));
    return cast;
  }
  at[n] = static_cast<Offset>(bytes);
  // The extra block gives the last short value room for its full 16-byte copy.
  FRAME_ASSIGN_OR_RETURN(auto data, arrow::AllocateBuffer(bytes + kBlock));
  uint8_t* out = data->mutable_data();
  const uint8_t* from = padded.data();
  const auto base = word_at[0];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t len = at[i + 1] - at[i];
    // Nulls have length 0 too, so their codes are never used to find a word.
    if (len == 0) continue;
    const uint8_t* word = from + (word_at[code[i]] - base);
    // A short word writes past its own end, which is harmless only because values are written in
    // ascending order: the next one overwrites the excess.
    if (len <= kBlock) std::memcpy(out + at[i], word, kBlock);
    else std::memcpy(out + at[i], word, static_cast<size_t>(len));
  }
  // The codes' null bitmap is shared, not copied, which fits only because the codes start at
  // offset 0.
  auto array = arrow::ArrayData::Make(type, n, {codes.null_bitmap(), std::move(offsets), std::move(data)},
                                      codes.null_count());
  return arrow::MakeArray(array);
}

Result<std::shared_ptr<arrow::Array>> spell(const std::shared_ptr<arrow::Array>& chunk,
                                            const std::shared_ptr<arrow::DataType>& type) {
  const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
  const auto words = d.dictionary();
  const bool simple = d.indices()->type_id() == arrow::Type::INT32 && words->null_count() == 0 &&
                      d.indices()->offset() == 0 &&
                      (words->type_id() == arrow::Type::STRING || words->type_id() == arrow::Type::LARGE_STRING);
  // Other code widths, sliced codes and null words break what the direct copy relies on.
  if (!simple) {
    FRAME_ASSIGN_OR_RETURN(auto cast, arrow::compute::Cast(*chunk, type));
    return cast;
  }
  const bool large = type->id() == arrow::Type::LARGE_STRING;
  if (words->type_id() == arrow::Type::STRING) {
    const auto& w = static_cast<const arrow::StringArray&>(*words);
    // The dictionary's offset width and the wanted type's are independent, so all four pairings
    // occur.
    return large ? spell_as<arrow::StringArray, int64_t>(d, w, type) : spell_as<arrow::StringArray, int32_t>(d, w, type);
  }
  const auto& w = static_cast<const arrow::LargeStringArray&>(*words);
  return large ? spell_as<arrow::LargeStringArray, int64_t>(d, w, type)
               : spell_as<arrow::LargeStringArray, int32_t>(d, w, type);
}

}  // namespace

DictionaryText dictionary_text_columns(parquet::arrow::FileReader& reader, const std::vector<int>& groups,
                                       const std::vector<int>* leaves) {
  DictionaryText out;
  const auto metadata = reader.parquet_reader()->metadata();
  for (const auto& field : reader.manifest().schema_fields) {
    const auto type = field.field->type()->id();
    if (!field.is_leaf() || (type != arrow::Type::STRING && type != arrow::Type::LARGE_STRING)) continue;
    const int leaf = field.column_index;
    if (leaves != nullptr && std::find(leaves->begin(), leaves->end(), leaf) == leaves->end()) continue;
    bool coded = true;
    try {
      // One row group with a plain page is enough to leave the column out.
      for (int g : groups) coded = coded && dictionary_pages_only(*metadata->RowGroup(g)->ColumnChunk(leaf));
    } catch (const std::exception&) {
      // Metadata the reader cannot describe: the values are decoded one by
      // one, and the read reports whatever is wrong.
      coded = false;
    }
    if (!coded) continue;
    out.leaves.push_back(leaf);
    out.names.push_back(field.field->name());
    out.types.push_back(field.field->type());
  }
  return out;
}

Result<std::shared_ptr<arrow::Table>> spelled_out(const std::shared_ptr<arrow::Table>& table,
                                                  const DictionaryText& text) {
  if (text.names.empty()) return table;
  auto columns = table->columns();
  auto fields = table->schema()->fields();
  for (size_t c = 0; c < columns.size(); ++c) {
    // A column that did not arrive as a dictionary is already in its final form.
    if (columns[c]->type()->id() != arrow::Type::DICTIONARY) continue;
    const auto named = std::find(text.names.begin(), text.names.end(), fields[c]->name());
    if (named == text.names.end()) continue;
    const auto& type = text.types[static_cast<size_t>(named - text.names.begin())];
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (const auto& chunk : columns[c]->chunks()) {
      BRUMO_ASSIGN_OR_RETURN(auto plain, spell(chunk, type));
      chunks.push_back(std::move(plain));
    }
    // The type is passed explicitly because a column without chunks has none to take it from.
    columns[c] = std::make_shared<arrow::ChunkedArray>(std::move(chunks), type);
    // The field must change with its column, or the schema would still say dictionary; its name,
    // nullability and metadata stay.
    fields[c] = fields[c]->WithType(type);
  }
  return arrow::Table::Make(arrow::schema(fields, table->schema()->metadata()), columns, table->num_rows());
}

}  // namespace brumo::frame
