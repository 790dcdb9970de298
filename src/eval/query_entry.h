// The query evaluator's entry, run for every Query node once its source
// has been evaluated.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "query/query_source.h"
#include "value/eval_node.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

// With an order, the query reads the rows of from (a DataFrame) sorted.
Result<OmbraObj> evaluate_query(const std::shared_ptr<HostCore>& core, Stack& stack, const node::Query& query,
                                const OmbraObj& from, std::string_view source, const SourceOrder* order = nullptr);

}  // namespace brumo
