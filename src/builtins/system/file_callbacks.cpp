// The file built-ins: argument checks and conversions; the reading and
// writing itself lives in the query layer.
#include <arrow/api.h>

#include "builtins/family_rows.h"
#include "frame/symbols/symbols.h"
#include "query/columnar_files.h"
#include "query/dtype_names.h"
#include "query/par_writer.h"
#include "query/text_files.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

using A = ArgType;

// A flag or count argument read as an integer; the caller has checked the
// class, so only atoms from Boolean to I64 arrive.
int64_t int_of(const OmbraObj& value) { return value.to_i64().value_or(0); }

// Arrow has three layouts for text, and a column of names may arrive in any of them.
bool is_text_series(const arrow::DataType& type) {
  return type.id() == arrow::Type::STRING || type.id() == arrow::Type::LARGE_STRING ||
         type.id() == arrow::Type::STRING_VIEW;
}

// The projection of rparquet's `columns` argument; nothing reads every
// column. A null name is the empty name.
Result<std::optional<std::vector<frame::Expr>>> parquet_columns(const OmbraObj& columns) {
  using Selection = std::optional<std::vector<frame::Expr>>;
  // A single name becomes a selection of one column.
  if (columns.is(Kind::String) || columns.is(Kind::Symbol))
    return Selection(std::vector<frame::Expr>{query::column_selector(arg_text(columns))});
  const auto* series = columns.get_if<Kind::Series>();
  // An empty optional means no projection, so an empty series reads all columns rather than none.
  if (series == nullptr || series->length() == 0) return Selection();
  const auto& type = *series->type();
  // A series of any other element type is treated like a missing selection and not as an error.
  if (!is_text_series(type) && !frame::is_symbol_type(type)) return Selection();
  std::vector<frame::Expr> exprs;
  exprs.reserve(static_cast<size_t>(series->length()));
  for (int64_t i = 0; i < series->length(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj item, OmbraObj::from_any_value(*series->data(), i));
    exprs.push_back(query::column_selector(item.is_null() ? std::string() : arg_text(item)));
  }
  return Selection(std::move(exprs));
}

// The column types that a dtypes dictionary names, in entry order; any
// other value names none.
Result<query::TypeOverrides> type_overrides(const OmbraObj& dtypes) {
  // Entries stay in a sequence of name and type pairs. The first value that is not a text or
  // symbol, or whose type name cannot be resolved, fails the whole conversion, so no partial set
  // of overrides is returned.
  query::TypeOverrides overrides;
  const auto* dict = dtypes.get_if<Kind::Dict>();
  if (dict == nullptr) return overrides;
  for (const auto& [name, value] : *dict) {
    if (!value.is(Kind::String) && !value.is(Kind::Symbol))
      return BrumoErr::MismatchedTypeErr("str", std::string(type_name(value)));
    BRUMO_ASSIGN_OR_RETURN(auto type, query::dtype_from_name(arg_text(value)));
    overrides.emplace_back(name, std::move(type));
  }
  return overrides;
}

// The class check comes first because the conversions after it lean on it: int_of turns anything
// unreadable into 0, which would otherwise hide a wrong argument. The columns and the path are
// checked before the read begins.
Result<OmbraObj> rparquet(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::BoolInt, A::Bool, A::Args}));
  query::ParquetReadOptions options;
  options.n_rows = int_of(args[1]);
  options.rechunk = int_of(args[2]) != 0;
  BRUMO_ASSIGN_OR_RETURN(options.columns, parquet_columns(args[3]));
  const std::string path = arg_text(args[0]);
  BRUMO_TRY(query::check_path_text(path));
  BRUMO_ASSIGN_OR_RETURN(auto df, query::read_parquet(path, options));
  return OmbraObj::data_frame(std::move(df));
}

Result<OmbraObj> wparquet(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::DataFrame, A::BoolInt}));
  const int64_t level = int_of(args[2]);
  // A boolean is allowed by the class check, so true counts as level 1 and false, as 0, is
  // refused. The range also makes the later cast to int lossless.
  if (level < 1 || level > 22) return BrumoErr::Err("Invalid compression level: valid compression level 1-22");
  const std::string path = arg_text(args[0]);
  BRUMO_TRY(query::check_path_text(path));
  // The level asked for is the level used.
  BRUMO_ASSIGN_OR_RETURN(int64_t size, query::write_parquet_file(path, args[1].get<Kind::DataFrame>(), std::nullopt,
                                                                 query::ParquetCodec::Zstd, LinkPolicy::Follow,
                                                                 static_cast<int>(level)));
  // The result is the size that the writer reports.
  return OmbraObj::i64(size);
}

Result<OmbraObj> rcsv(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::Bool, A::Str, A::Bool, A::Args}));
  query::CsvReadOptions options;
  options.has_header = int_of(args[1]) != 0;
  const std::string separator = arg_text(args[2]);
  // The separator is read as its first byte below, so an empty text must be refused before
  // separator[0] is used. A longer text is accepted, and only its first byte counts: "||"
  // separates at "|".
  if (separator.empty()) return BrumoErr::Err("expect a separator of at least one byte, got ''");
  options.separator = separator[0];
  options.ignore_errors = int_of(args[3]) != 0;
  // The overrides are resolved before the file is read, so a wrong type name is reported without
  // reading any data.
  BRUMO_ASSIGN_OR_RETURN(options.dtypes, type_overrides(args[4]));
  const std::string path = arg_text(args[0]);
  BRUMO_TRY(query::check_path_text(path));
  BRUMO_ASSIGN_OR_RETURN(auto df, query::read_csv(path, options));
  return OmbraObj::data_frame(std::move(df));
}

Result<OmbraObj> wcsv(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::DataFrame, A::Str}));
  const std::string separator = arg_text(args[2]);
  // Writing is stricter than reading: exactly one ASCII byte. A character such as é takes two
  // bytes in UTF-8 and fails the length test; the cast to unsigned char is needed because a plain
  // char may be signed, and a high byte would then compare as negative.
  if (separator.size() != 1 || static_cast<unsigned char>(separator[0]) >= 0x80)
    return BrumoErr::Err("expect len 1 ascii string, got '" + separator + "'");
  const std::string path = arg_text(args[0]);
  BRUMO_TRY(query::check_path_text(path));
  BRUMO_TRY(query::write_csv(path, args[1].get<Kind::DataFrame>(), separator[0]));
  return OmbraObj::null();
}

// Unlike for CSV, the type overrides are the only option, and a value that is not a dictionary
// leaves them empty.
Result<OmbraObj> rjson(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::Args}));
  BRUMO_ASSIGN_OR_RETURN(auto dtypes, type_overrides(args[1]));
  const std::string path = arg_text(args[0]);
  BRUMO_TRY(query::check_path_text(path));
  BRUMO_ASSIGN_OR_RETURN(auto df, query::read_json(path, dtypes));
  return OmbraObj::data_frame(std::move(df));
}

// The data frame on success goes to the file alone, and the caller gets Null; a failed path check
// returns before the writer is called.
Result<OmbraObj> wjson(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::DataFrame}));
  const std::string path = arg_text(args[0]);
  BRUMO_TRY(query::check_path_text(path));
  BRUMO_TRY(query::write_json(path, args[1].get<Kind::DataFrame>()));
  return OmbraObj::null();
}

// The whole content comes back as one string value, not split into lines.
Result<OmbraObj> rtxt(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym}));
  BRUMO_ASSIGN_OR_RETURN(std::string content, query::read_text_file(arg_text(args[0])));
  return OmbraObj::string(std::move(content));
}

// The last flag is passed on as a plain bool; the text is written as given, with no line feed
// added here.
Result<OmbraObj> wtxt(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::Str, A::Bool}));
  BRUMO_TRY(query::write_text_file(arg_text(args[0]), arg_text(args[1]), int_of(args[2]) != 0));
  return OmbraObj::null();
}

// A failed lookup is returned as an error and is kept apart from the answer false.
Result<OmbraObj> exists(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym}));
  BRUMO_ASSIGN_OR_RETURN(bool found, query::path_exists(arg_text(args[0])));
  return OmbraObj::boolean(found);
}

// Success gives Null, and an error from the deletion is passed on to the caller.
Result<OmbraObj> hdel(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym}));
  BRUMO_TRY(query::delete_file(arg_text(args[0])));
  return OmbraObj::null();
}

// wpar and wparc: the codec is named only by a text or symbol.
Result<OmbraObj> write_par(Args args, std::optional<std::string> codec) {
  // The caller must have checked the argument classes, since the frame is fetched here without a
  // test. The first seven arguments have the same positions in both built-ins, which is what lets
  // them share this function.
  query::ParWrite write;
  write.db_path = arg_text(args[0]);
  write.partition = args[1];
  write.table = arg_text(args[2]);
  write.df = args[3].get<Kind::DataFrame>();
  BRUMO_ASSIGN_OR_RETURN(auto sort_names, args[4].to_str_list());
  for (auto name : sort_names) write.sort_columns.emplace_back(name);
  write.rechunk = int_of(args[5]) != 0;
  write.overwrite = int_of(args[6]) != 0;
  write.codec = std::move(codec);
  // Both the root path and the table name are checked, and before the writer is called, so a
  // refused text leaves the files untouched.
  BRUMO_TRY(query::check_path_text(write.db_path));
  BRUMO_TRY(query::check_path_text(write.table));
  BRUMO_ASSIGN_OR_RETURN(int64_t size, query::write_partitioned(write));
  return OmbraObj::i64(size);
}

Result<OmbraObj> wpar(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::Args, A::Sym, A::DataFrame, A::Syms, A::Bool, A::Bool}));
  // No codec is named here, which leaves the choice to the writer.
  return write_par(args, std::nullopt);
}

Result<OmbraObj> wparc(Args args) {
  BRUMO_TRY(check_arg_types(args, {A::StrSym, A::Args, A::Sym, A::DataFrame, A::Syms, A::Bool, A::Bool, A::Args}));
  std::optional<std::string> codec;
  // Any other kind of value leaves the codec unset, and the call then behaves exactly like wpar.
  // The name itself is not checked at this point.
  if (args[7].is(Kind::String) || args[7].is(Kind::Symbol)) codec = arg_text(args[7]);
  return write_par(args, std::move(codec));
}

using enum BuiltinModule;

// Each row joins the name of a built-in, its parameter names, its callback and its module. The
// parameters stand in the order in which the callback indexes args, so moving one here means
// changing the callback and its class check as well. For wparc the eighth name, compression, is
// args[7].
constexpr BuiltInRow kRows[] = {
    {"exists", {"string"}, &exists, Io},
    {"hdel", {"string"}, &hdel, Io},
    {"rcsv", {"file", "has_header", "separator", "ignore_errors", "dtypes"}, &rcsv, Io},
    {"rjson", {"path", "dtypes"}, &rjson, Io},
    {"rparquet", {"path", "n_rows", "rechunk", "columns"}, &rparquet, Io},
    {"rtxt", {"path"}, &rtxt, Io},
    {"wcsv", {"file", "df", "separator"}, &wcsv, Io},
    {"wjson", {"path", "df"}, &wjson, Io},
    {"wparquet", {"path", "df", "compress_level"}, &wparquet, Io},
    {"wpar", {"path", "partition", "table", "df", "sort_columns", "rechunk", "overwrite"}, &wpar, Io},
    {"wparc", {"path", "partition", "table", "df", "sort_columns", "rechunk", "overwrite", "compression"}, &wparc, Io},
    {"wtxt", {"path", "strings", "append_mode"}, &wtxt, Io},
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run of
// the program.
std::span<const BuiltInRow> file_rows() { return kRows; }

}  // namespace brumo
