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

// Views known to hold valid UTF-8 need no check on the way out: those of a
// reader that guarantees its texts (polars), and views copied from such
// views, whose texts are the same bytes. The knowledge travels with the
// buffer of views itself, wrapped in a buffer of its own kind, so it lives
// exactly as long as those views and is never claimed for views made any
// other way.

// The buffer of views, known from now on to be of valid texts.
std::shared_ptr<arrow::Buffer> checked_views(std::shared_ptr<arrow::Buffer> views);
// Whether a chunk of views is known to be of valid texts.
bool views_checked(const arrow::ArrayData& data);
// A text-view column (of a reader that guarantees valid UTF-8) with every
// chunk marked so, sharing its buffers; other columns as they are.
std::shared_ptr<arrow::ChunkedArray> with_checked_views(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace brumo::frame
