// CSV files through Arrow's reader and writer.
#include <arrow/api.h>
#include <arrow/csv/api.h>
#include <arrow/io/file.h>

#include "base/atomic_file.h"
#include "frame/column/arrow_status.h"
#include "frame/column/outbound_columns.h"
#include "frame/column/view_columns.h"
#include "frame/symbols/symbols.h"
#include "query/columnar_files.h"
#include "query/csv_quoting_stream.h"

namespace brumo::query {
namespace {

Result<frame::DataFrame> read_csv_table(const std::string& path, const CsvReadOptions& options) {
  FRAME_ASSIGN_OR_RETURN(auto file, arrow::io::ReadableFile::Open(path));
  auto read = arrow::csv::ReadOptions::Defaults();
  read.autogenerate_column_names = !options.has_header;
  auto parse = arrow::csv::ParseOptions::Defaults();
  parse.delimiter = options.separator;
  parse.quoting = true;
  parse.quote_char = '"';
  parse.newlines_in_values = true;
  if (options.ignore_errors)
    parse.invalid_row_handler = [](const arrow::csv::InvalidRow&) { return arrow::csv::InvalidRowResult::Skip; };
  auto convert = arrow::csv::ConvertOptions::Defaults();
  // An empty field is a missing value; no other text stands for null.
  convert.null_values = {""};
  convert.strings_can_be_null = true;
  convert.quoted_strings_can_be_null = false;
  for (const auto& [name, type] : options.dtypes) {
    convert.column_types[name] = type;
    convert.include_columns.push_back(name);
  }
  FRAME_ASSIGN_OR_RETURN(auto reader,
                         arrow::csv::TableReader::Make(arrow::io::default_io_context(), file, read, parse, convert));
  FRAME_ASSIGN_OR_RETURN(auto read_table, reader->Read());
  // A header is not checked for UTF-8 by the reader; its bad bytes are
  // replaced here, as names must be valid text for every consumer.
  BRUMO_ASSIGN_OR_RETURN(auto table, frame::with_valid_names(read_table));
  std::vector<frame::Series> columns;
  for (int i = 0; i < table->num_columns(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto unified, frame::unify_symbols(table->column(i)));
    columns.emplace_back(table->schema()->field(i)->name(), unified);
  }
  if (columns.empty()) return frame::DataFrame(table);
  return frame::DataFrame::from_columns(columns);
}

}  // namespace

Result<frame::DataFrame> read_csv(const std::string& path, const CsvReadOptions& options) {
  auto df = read_csv_table(path, options);
  if (!df.ok()) return BrumoErr::EvalErr(df.error().message());
  return df;
}

Status write_csv(const std::string& path, const frame::DataFrame& df, char separator) {
  BRUMO_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(path, "failed to create file '" + path + "': "));
  BRUMO_ASSIGN_OR_RETURN(auto out, file.arrow_stream());
  auto sink = std::make_shared<CsvQuotingStream>(out, separator);
  auto options = arrow::csv::WriteOptions::Defaults();
  options.delimiter = separator;
  options.include_header = true;
  options.null_string = "";
  options.eol = "\n";
  // Every value comes quoted, so that the stream can tell a missing value
  // from an empty text; the stream keeps the quotes only where needed.
  options.quoting_style = arrow::csv::QuotingStyle::AllValid;
  auto plain = file_ready(df);
  arrow::Status written = plain.ok() ? arrow::csv::WriteCSV(*plain->table(), options, sink.get())
                                     : arrow::Status::Invalid(plain.error().message());
  if (written.ok()) written = sink->Close();
  if (!written.ok()) return BrumoErr::Err(written.message());
  return file.commit();
}

}  // namespace brumo::query
