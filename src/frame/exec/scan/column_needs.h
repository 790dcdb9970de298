// Which columns of its input a plan step reads, so that a scan hands over
// only those: fewer columns to convert, gather or read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/expr/lazy_frame.h"

namespace brumo::frame {

struct ColumnNeed {
  std::vector<std::string> names;
  // Among names: text-view columns the step takes in their stored layout
  // (group keys), which the scan leaves unconverted.
  std::vector<std::string> as_stored;
};

// What a step needs of its (first) input, given what is needed of its own
// output; nullopt for every column.
std::optional<ColumnNeed> input_need(const PlanNode& step, const std::optional<ColumnNeed>& output_need);

// An in-memory table as a scan gives it: the needed columns in table order
// (every column when a name is missing, so errors name them all). Text
// views stay as stored when the step above reads them itself (`views`), or
// for the columns it names as stored; otherwise they come in the plain
// layout every kernel takes.
Result<DataFrame> scan_frame(const DataFrame& df, const std::optional<ColumnNeed>& need, bool views = false);

}  // namespace brumo::frame
