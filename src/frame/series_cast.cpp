// The non-strict cast of a series and the null fill of one series from
// another.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/arrow_status.h"
#include "frame/compute.h"
#include "frame/series_ops.h"
#include "frame/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

bool is_symbol_target(const arrow::DataType& type) { return is_symbol_type(type); }

// Cell by cell, each cell that the safe cast refuses becoming null. Only
// reached when the whole-column safe cast has failed.
Result<std::shared_ptr<arrow::Array>> cast_cells(const arrow::Array& chunk,
                                                 const std::shared_ptr<arrow::DataType>& type) {
  // The target type is known only at run time, hence MakeBuilder. Casting the texts "12", "x" and
  // a null to int64 gives 12, null, null.
  std::unique_ptr<arrow::ArrayBuilder> builder;
  FRAME_RETURN_NOT_OK(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder));
  FRAME_RETURN_NOT_OK(builder->Reserve(chunk.length()));
  for (int64_t i = 0; i < chunk.length(); ++i) {
    FRAME_ASSIGN_OR_RETURN(auto cell, chunk.GetScalar(i));
    // A null cell is given a failed result so that it shares the AppendNull branch with refused
    // cells; the status itself is never read.
    auto cast = cell->is_valid ? cell->CastTo(type) : arrow::Result<std::shared_ptr<arrow::Scalar>>(arrow::Status::Invalid(""));
    if (cast.ok() && (*cast)->is_valid) {
      FRAME_RETURN_NOT_OK(builder->AppendScalar(**cast));
    } else {
      FRAME_RETURN_NOT_OK(builder->AppendNull());
    }
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder->Finish(&out));
  return out;
}

}  // namespace

// Cells that do not convert become null, while a pair of types that Arrow cannot cast between is
// an error. The whole column is tried first, and only a refusal leads to the slower cast_cells.
Result<Series> series_cast_lenient(const Series& series, const std::shared_ptr<arrow::DataType>& type) {
  BRUMO_TRY(ensure_compute());
  if (series.type()->Equals(*type)) return series;
  auto data = series.data();
  if (is_symbol_target(*type)) {
    // Symbols are texts over the shared category set.
    if (data->type()->id() != arrow::Type::STRING) {
      // Anything that is not plain text goes through utf8 first, so the integer 7 becomes the
      // symbol "7".
      FRAME_ASSIGN_OR_RETURN(auto text, cp::Cast(data, arrow::utf8()));
      data = text.chunked_array();
    }
    // This encoding is local to the cast, so unify_symbols has to come last to bring it onto the
    // shared set.
    FRAME_ASSIGN_OR_RETURN(auto dict, cp::Cast(data, arrow::dictionary(arrow::int32(), arrow::utf8())));
    return unify_symbols(Series(series.name(), dict.chunked_array()));
  }
  // Decoding first lets the target cast see the texts behind the codes: the symbol "12" can then
  // become the integer 12.
  if (data->type()->id() == arrow::Type::DICTIONARY) {
    FRAME_ASSIGN_OR_RETURN(auto text, cp::Cast(data, arrow::utf8()));
    data = text.chunked_array();
  }
  auto whole = cp::Cast(data, type, cp::CastOptions::Safe());
  if (whole.ok()) return Series(series.name(), whole->chunked_array());
  // The kernel exists but refused some cells: refuse them one by one.
  if (!cp::CanCast(*data->type(), *type)) return from_arrow(whole.status());
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (const auto& chunk : data->chunks()) {
    BRUMO_ASSIGN_OR_RETURN(auto out, cast_cells(*chunk, type));
    chunks.push_back(std::move(out));
  }
  return Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
}

// Coalesce takes the first value present in each row: 1, null, 3 filled from the single value 9
// gives 1, 9, 3. Where the fallback is null too, the row stays null.
Result<Series> series_fill_null(const Series& primary, const Series& fallback) {
  BRUMO_TRY(ensure_compute());
  arrow::Datum fill;
  // A one-row fallback becomes a scalar that Arrow repeats for every row. Two one-row series take
  // the equal-length branch instead.
  if (fallback.length() == 1 && primary.length() != 1) {
    FRAME_ASSIGN_OR_RETURN(auto scalar, fallback.data()->GetScalar(0));
    fill = arrow::Datum(std::move(scalar));
  } else if (fallback.length() == primary.length()) {
    fill = arrow::Datum(fallback.data());
  } else {
    return BrumoErr::Err(lengths_error(primary.length(), fallback.length()));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("coalesce", {arrow::Datum(primary.data()), fill}));
  return Series(primary.name(), out.chunked_array());
}

}  // namespace brumo::frame

namespace brumo::frame {

// Joins the chunk lists without copying values, under the left name. Both sides pass through
// unify_symbols first, because a code is only meaningful against its own dictionary. Other types
// must match exactly: int32 and int64 are refused, not widened.
Result<Series> series_append(const Series& left, const Series& right) {
  BRUMO_ASSIGN_OR_RETURN(auto a, unify_symbols(left));
  BRUMO_ASSIGN_OR_RETURN(auto b, unify_symbols(right));
  auto at = a.type(), bt = b.type();
  bool symbols = is_symbol_type(*at) && is_symbol_type(*bt);
  if (!symbols && !at->Equals(*bt))
    return BrumoErr::Err("cannot append series, data types don't match: '" + at->ToString() + "' and '" +
                         bt->ToString() + "'");
  auto chunks = a.data()->chunks();
  for (const auto& c : b.data()->chunks()) chunks.push_back(c);
  FRAME_ASSIGN_OR_RETURN(auto data, arrow::ChunkedArray::Make(std::move(chunks), at));
  return Series(left.name(), std::move(data));
}

}  // namespace brumo::frame
