// Reading the files of a scan: Parquet, Arrow IPC (file or stream form),
// CSV with a header row, and newline-delimited JSON.
#include <arrow/api.h>
#include <arrow/csv/api.h>
#include <arrow/io/api.h>
#include <arrow/ipc/api.h>
#include <arrow/json/api.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/scan/dictionary_text.h"
#include "frame/exec/scan/plain_text_pages.h"
#include "frame/exec/scan/row_group_pruning.h"
#include "frame/expr/lazy_collect_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

void leaves_of(const parquet::arrow::SchemaField& field, std::vector<int>& out) {
  if (field.is_leaf()) out.push_back(field.column_index);
  for (const auto& child : field.children) leaves_of(child, out);
}

// A reader of the file; given the footer read already, tasks side by side
// do not parse it again. Column chunks are read on the task's own thread
// as it decodes them rather than fetched ahead on the I/O threads: the
// tasks already keep every core busy. Text columns in `coded` come as
// dictionaries.
Result<std::unique_ptr<parquet::arrow::FileReader>> reader_with(
    const std::shared_ptr<arrow::io::RandomAccessFile>& file, const std::shared_ptr<parquet::FileMetaData>& metadata,
    const DictionaryText* coded = nullptr) {
  parquet::arrow::FileReaderBuilder builder;
  FRAME_RETURN_NOT_OK(builder.Open(file, parquet::default_reader_properties(), metadata));
  auto properties = parquet::default_arrow_reader_properties();
  properties.set_pre_buffer(false);
  if (coded != nullptr)
    for (int leaf : coded->leaves) properties.set_read_dictionary(leaf, true);
  FRAME_ASSIGN_OR_RETURN(auto reader, builder.memory_pool(arrow::default_memory_pool())->properties(properties)->Build());
  return reader;
}

// The given row groups of the file, the given leaf columns, through a
// reader of its own; a plain text column (`text`) straight from its pages.
// Categorical columns join the shared symbol set here, on the task's
// thread, rather than one column after another once all are read.
Result<std::shared_ptr<arrow::Table>> read_row_groups(const std::shared_ptr<arrow::io::RandomAccessFile>& file,
                                                      const std::shared_ptr<parquet::FileMetaData>& metadata,
                                                      const std::vector<int>& groups, const std::vector<int>& leaves,
                                                      const DictionaryText& coded,
                                                      const parquet::arrow::SchemaField* text) {
  BRUMO_ASSIGN_OR_RETURN(auto reader, reader_with(file, metadata, &coded));
  if (text != nullptr) {
    BRUMO_ASSIGN_OR_RETURN(auto column, read_plain_text(*reader->parquet_reader(), *text, groups));
    if (column != nullptr) return arrow::Table::Make(arrow::schema({text->field}), {std::move(column)});
  }
  FRAME_ASSIGN_OR_RETURN(auto read, reader->ReadRowGroups(groups, leaves));
  BRUMO_ASSIGN_OR_RETURN(auto table, spelled_out(read, coded));
  auto columns = table->columns();
  auto fields = table->schema()->fields();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!is_symbol_type(*columns[c]->type())) continue;
    BRUMO_ASSIGN_OR_RETURN(columns[c], unify_symbols(columns[c]));
    fields[c] = fields[c]->WithType(columns[c]->type());
  }
  return arrow::Table::Make(arrow::schema(fields, table->schema()->metadata()), columns, table->num_rows());
}

// A column's run of row groups [first, end) (indices into the groups read).
struct ReadTask {
  size_t field = 0;
  size_t first = 0;
  size_t end = 0;
  int64_t bytes = 0;
};

// The bytes a column's leaves decode to in a row group, as its metadata
// says; unreadable metadata counts as one byte, so the split stays even.
int64_t decoded_bytes(const parquet::FileMetaData& metadata, int group, const std::vector<int>& leaves) {
  int64_t bytes = 0;
  try {
    const auto row_group = metadata.RowGroup(group);
    for (int leaf : leaves) bytes += std::max<int64_t>(row_group->ColumnChunk(leaf)->total_uncompressed_size(), 0);
  } catch (const std::exception&) {
  }
  return std::max<int64_t>(bytes, 1);
}

// The tasks of a read: every column cut into runs of row groups of about
// the same decoded size, about four tasks a thread in all, so that a wide
// text column is spread over as many threads as its size calls for while
// small columns stay one task each. Largest first, so that the last to
// start are short.
std::vector<ReadTask> read_tasks(const parquet::FileMetaData& metadata, const std::vector<int>& groups,
                                 const std::vector<std::vector<int>>& field_leaves) {
  std::vector<std::vector<int64_t>> bytes(field_leaves.size());
  int64_t total = 0;
  for (size_t f = 0; f < field_leaves.size(); ++f)
    for (int g : groups) total += bytes[f].emplace_back(decoded_bytes(metadata, g, field_leaves[f]));
  const int64_t budget = std::max<int64_t>(total / static_cast<int64_t>(4 * parallel_width()), 1);
  std::vector<ReadTask> tasks;
  for (size_t f = 0; f < field_leaves.size(); ++f) {
    ReadTask task{f, 0, 0, 0};
    for (size_t g = 0; g < groups.size(); ++g) {
      task.bytes += bytes[f][g];
      task.end = g + 1;
      if (task.bytes >= budget && g + 1 < groups.size()) {
        tasks.push_back(task);
        task = ReadTask{f, g + 1, g + 1, 0};
      }
    }
    tasks.push_back(task);
  }
  std::stable_sort(tasks.begin(), tasks.end(), [](const ReadTask& a, const ReadTask& b) { return a.bytes > b.bytes; });
  return tasks;
}

// Only the named columns are decoded when the file has every one of them;
// otherwise all, so that a missing column is reported as before. Row groups
// a filter above drops whole are not decoded at all. The rest are decoded
// side by side on the pool, a column of a run of row groups per task, so
// that the tasks are many and even whatever the file's row groups and
// columns (read_tasks).
Result<std::shared_ptr<arrow::Table>> read_parquet(const std::shared_ptr<arrow::io::RandomAccessFile>& file,
                                                   const std::vector<std::string>* columns,
                                                   const std::vector<ColumnBound>* bounds) {
  BRUMO_ASSIGN_OR_RETURN(auto reader, reader_with(file, nullptr));
  const auto& fields = reader->manifest().schema_fields;
  // The top-level columns read, each with its leaves.
  std::vector<std::vector<int>> field_leaves;
  std::vector<const parquet::arrow::SchemaField*> read_fields;
  bool some = false;
  if (columns != nullptr && columns->empty() && !fields.empty()) {
    // No column needed (a row count): the first column alone keeps the
    // rows' count, so the others are never decoded.
    field_leaves.emplace_back();
    leaves_of(fields.front(), field_leaves.back());
    read_fields.push_back(&fields.front());
    some = true;
  } else if (columns != nullptr) {
    size_t found = 0;
    for (const auto& field : fields) {
      if (std::find(columns->begin(), columns->end(), field.field->name()) == columns->end()) continue;
      ++found;
      field_leaves.emplace_back();
      leaves_of(field, field_leaves.back());
      read_fields.push_back(&field);
    }
    some = found == columns->size() && !field_leaves.empty();
  }
  if (!some) {
    field_leaves.clear();
    read_fields.clear();
    for (const auto& field : fields) {
      field_leaves.emplace_back();
      leaves_of(field, field_leaves.back());
      read_fields.push_back(&field);
    }
  }
  std::vector<int> leaves;
  for (const auto& f : field_leaves) leaves.insert(leaves.end(), f.begin(), f.end());
  std::vector<int> groups;
  if (bounds != nullptr && !bounds->empty()) {
    groups = row_groups_to_read(*reader, *bounds);
  } else {
    for (int g = 0; g < reader->num_row_groups(); ++g) groups.push_back(g);
  }
  const DictionaryText coded = dictionary_text_columns(*reader, groups, some ? &leaves : nullptr);
  const auto metadata = reader->parquet_reader()->metadata();
  if (groups.empty() || field_leaves.empty()) {
    FRAME_ASSIGN_OR_RETURN(auto table, reader->ReadRowGroups(groups, leaves));
    return table;
  }
  // Text columns not read as dictionaries come straight from their pages.
  std::vector<const parquet::arrow::SchemaField*> texts(read_fields.size(), nullptr);
  for (size_t f = 0; f < read_fields.size(); ++f) {
    const auto& field = *read_fields[f];
    const bool dictionary =
        std::find(coded.leaves.begin(), coded.leaves.end(), field.column_index) != coded.leaves.end();
    if (!dictionary && plain_text_field(field, *reader->parquet_reader())) texts[f] = &field;
  }
  const auto tasks = read_tasks(*metadata, groups, field_leaves);
  std::vector<std::optional<Result<std::shared_ptr<arrow::Table>>>> parts(tasks.size());
  parallel_for(tasks.size(), [&](size_t t) {
    const ReadTask& task = tasks[t];
    const std::vector<int> run_groups(groups.begin() + static_cast<std::ptrdiff_t>(task.first),
                                      groups.begin() + static_cast<std::ptrdiff_t>(task.end));
    parts[t].emplace(read_row_groups(file, metadata, run_groups, field_leaves[task.field], coded, texts[task.field]));
    return parts[t]->ok();
  });
  // Each column's runs in row-group order.
  std::vector<std::vector<size_t>> runs_of(field_leaves.size());
  for (size_t t = 0; t < tasks.size(); ++t) runs_of[tasks[t].field].push_back(t);
  for (auto& runs : runs_of)
    std::sort(runs.begin(), runs.end(), [&](size_t a, size_t b) { return tasks[a].first < tasks[b].first; });
  std::vector<std::shared_ptr<arrow::Field>> out_fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out_columns;
  for (size_t field = 0; field < field_leaves.size(); ++field) {
    arrow::ArrayVector chunks;
    std::shared_ptr<arrow::Field> out_field;
    for (size_t t : runs_of[field]) {
      auto& part = parts[t];
      if (!part) return BrumoErr::Err("a file read stopped early");
      BRUMO_ASSIGN_OR_RETURN(auto table, std::move(*part));
      if (table->num_columns() != 1) return BrumoErr::Err("a file column read as " + std::to_string(table->num_columns()));
      if (out_field == nullptr) out_field = table->schema()->field(0);
      const auto& read = table->column(0)->chunks();
      chunks.insert(chunks.end(), read.begin(), read.end());
    }
    FRAME_ASSIGN_OR_RETURN(auto column, arrow::ChunkedArray::Make(std::move(chunks), out_field->type()));
    out_fields.push_back(std::move(out_field));
    out_columns.push_back(std::move(column));
  }
  int64_t rows = 0;
  for (int g : groups) rows += metadata->RowGroup(g)->num_rows();
  auto table = arrow::Table::Make(arrow::schema(out_fields, reader->manifest().schema_metadata), out_columns, rows);
  // A damaged file can decode a column shorter or longer than its row
  // groups say; such a table must never reach a caller.
  FRAME_RETURN_NOT_OK(table->Validate());
  return table;
}

Result<std::shared_ptr<arrow::Table>> read_ipc(const std::shared_ptr<arrow::io::RandomAccessFile>& file) {
  auto as_file = arrow::ipc::RecordBatchFileReader::Open(file);
  if (as_file.ok()) {
    FRAME_ASSIGN_OR_RETURN(auto table, (*as_file)->ToTable());
    return table;
  }
  // Not the file form: the stream form from the start.
  FRAME_RETURN_NOT_OK(file->Seek(0));
  FRAME_ASSIGN_OR_RETURN(auto stream, arrow::ipc::RecordBatchStreamReader::Open(file));
  FRAME_ASSIGN_OR_RETURN(auto table, stream->ToTable());
  return table;
}

Result<std::shared_ptr<arrow::Table>> read_csv(const std::shared_ptr<arrow::io::RandomAccessFile>& file) {
  FRAME_ASSIGN_OR_RETURN(auto reader, arrow::csv::TableReader::Make(arrow::io::default_io_context(), file,
                                                                    arrow::csv::ReadOptions::Defaults(),
                                                                    arrow::csv::ParseOptions::Defaults(),
                                                                    arrow::csv::ConvertOptions::Defaults()));
  FRAME_ASSIGN_OR_RETURN(auto table, reader->Read());
  return table;
}

Result<std::shared_ptr<arrow::Table>> read_json(const std::shared_ptr<arrow::io::RandomAccessFile>& file) {
  FRAME_ASSIGN_OR_RETURN(auto reader, arrow::json::TableReader::Make(arrow::default_memory_pool(), file,
                                                                     arrow::json::ReadOptions::Defaults(),
                                                                     arrow::json::ParseOptions::Defaults()));
  FRAME_ASSIGN_OR_RETURN(auto table, reader->Read());
  return table;
}

Result<DataFrame> read_file(FileFormat format, const std::string& path, const std::vector<std::string>* columns,
                            const std::vector<ColumnBound>* bounds) {
  FRAME_ASSIGN_OR_RETURN(auto file, arrow::io::ReadableFile::Open(path));
  std::shared_ptr<arrow::io::RandomAccessFile> input = file;
  Result<std::shared_ptr<arrow::Table>> table = BrumoErr::Err("unknown file format");
  switch (format) {
    case FileFormat::Parquet: table = read_parquet(input, columns, bounds); break;
    case FileFormat::Ipc: table = read_ipc(input); break;
    case FileFormat::Csv: table = read_csv(input); break;
    case FileFormat::Json: table = read_json(input); break;
  }
  if (!table.ok()) return std::move(table).error();
  if (columns != nullptr) {
    // Other formats are read whole: the needed columns are kept, in file
    // order, when the file has each of them.
    std::vector<int> keep;
    for (int i = 0; i < (*table)->num_columns(); ++i)
      if (std::find(columns->begin(), columns->end(), (*table)->field(i)->name()) != columns->end()) keep.push_back(i);
    if (columns->empty() && (*table)->num_columns() > 1) keep = {0};
    if ((keep.size() == columns->size() || columns->empty()) && !keep.empty() &&
        keep.size() < static_cast<size_t>((*table)->num_columns())) {
      FRAME_ASSIGN_OR_RETURN(table, (*table)->SelectColumns(keep));
    }
  }
  // Categorical columns of the file join the shared symbol set.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> unified_columns;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (int i = 0; i < (*table)->num_columns(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto unified, unify_symbols((*table)->column(i)));
    BRUMO_ASSIGN_OR_RETURN(unified, without_views(unified));
    fields.push_back((*table)->schema()->field(i)->WithType(unified->type()));
    unified_columns.push_back(std::move(unified));
  }
  return DataFrame(arrow::Table::Make(arrow::schema(fields), unified_columns, (*table)->num_rows()));
}

}  // namespace

Result<DataFrame> read_files(FileFormat format, const std::vector<std::string>& paths,
                             const std::vector<std::string>* columns, const std::vector<ColumnBound>* bounds) {
  if (paths.empty()) return BrumoErr::Err("a scan needs at least one file");
  // No column needed: each file hands over its first column alone, which
  // keeps the rows' count.
  // Files are read side by side on the pool; the first failing file (in
  // order) gives the error.
  std::vector<std::optional<Result<DataFrame>>> read(paths.size());
  parallel_for(paths.size(), [&](size_t i) {
    read[i].emplace(read_file(format, paths[i], columns, bounds));
    return read[i]->ok();
  });
  std::vector<DataFrame> frames;
  for (auto& r : read) {
    if (!r) return BrumoErr::Err("a scan stopped early");
    BRUMO_ASSIGN_OR_RETURN(auto df, std::move(*r));
    frames.push_back(std::move(df));
  }
  if (frames.size() == 1) return frames[0];
  return concat_frames(frames);
}

}  // namespace brumo::frame
