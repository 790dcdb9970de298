// Text columns on their way to polars, which keeps texts as string views:
// handed a plain column it converts it itself, one text at a time on one
// thread. Plain texts (utf8, large utf8) are handed over as views instead,
// built on every thread without copying a byte of text: a text of up to 12
// bytes sits inside its view, a longer one is pointed at where it already
// lies. The texts are checked to be valid UTF-8 in the same pass.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace brumo::frame {

// A top-level text column (plain or views) checked and, when plain, as
// views; nullptr for a column of any other type, left to the caller.
// `name` is for the error when a text is not valid UTF-8.
Result<std::shared_ptr<arrow::ChunkedArray>> texts_for_export(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                             const std::string& name);

}  // namespace brumo::frame
