// Text columns as the string kernels take them: plain utf8, whatever form
// the texts arrived in (symbols, polars' string views, large strings).
#pragma once

#include <arrow/type_fwd.h>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// Symbols by their texts, views and large strings as utf8; the name, the
// length and the nulls kept. Any other column is an error.
Result<Series> as_utf8(const Series& series);

// Whether the column (or element type) holds texts in any of those forms.
bool is_text_column(const Series& series);
bool is_text_type(const arrow::DataType& type);

}  // namespace brumo::frame

namespace brumo::frame {

// Texts as a symbol column over the shared category set.
Result<Series> as_symbols(const Series& texts);

}  // namespace brumo::frame
