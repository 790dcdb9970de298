#include "frame/text/text_columns.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/view_columns.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {

bool is_text_column(const Series& series) { return is_text_type(*series.type()); }

bool is_text_type(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: return true;
    default: return is_symbol_type(type);
  }
}

Result<Series> as_utf8(const Series& series) {
  if (series.type()->id() == arrow::Type::STRING) return series;
  if (!is_text_column(series))
    return BrumoErr::Err("expected a column of texts, got " + series.type()->ToString());
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(series));
  BRUMO_ASSIGN_OR_RETURN(decoded, without_views(decoded));
  if (decoded.type()->id() == arrow::Type::STRING) return decoded;
  BRUMO_TRY(ensure_compute());
  FRAME_ASSIGN_OR_RETURN(auto cast, arrow::compute::Cast(arrow::Datum(decoded.data()), arrow::utf8()));
  return Series(series.name(), cast.chunked_array());
}

}  // namespace brumo::frame

namespace brumo::frame {

Result<Series> as_symbols(const Series& texts) {
  BRUMO_TRY(ensure_compute());
  return encode_symbols(texts);
}

}  // namespace brumo::frame
