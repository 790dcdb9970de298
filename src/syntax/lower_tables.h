// Table and matrix literals whose items are all literal vectors are made
// while converting; any other items leave the table to the evaluator.
#pragma once

#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "syntax/parse_context.h"
#include "syntax/span.h"
#include "value/eval_node.h"

namespace brumo {

// Whether every item is a literal node holding a series (true for none).
bool all_literal_series(const NodeList& items);

// The columns of such items, in order: a series keeps its name, an unnamed
// one is called "col" and its item index in at least two digits (col00,
// col01, ..., col10).
std::vector<frame::Series> literal_series_columns(const NodeList& items);

// The node of a table literal after its items converted: the literal table
// when the items are literal vectors, else a DataFrame node that the
// evaluator makes. Columns the dataframe layer refuses fail at `span`.
Result<EvalNode> lower_table_literal(NodeList items, Span span, const ParseContext& context);

// The same for a matrix literal: item i becomes row i of a literal matrix.
Result<EvalNode> lower_matrix_literal(NodeList items, Span span, const ParseContext& context);

}  // namespace brumo
