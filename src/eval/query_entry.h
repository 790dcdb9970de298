// The query evaluator's entry, run for every Query node once its source
// has been evaluated.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// A select from a semi or anti join of a DataFrame: the join keeps rows of
// `left` as they are, so it is made once the query's items are known, of
// only the columns they read (and the keys). join(table) joins the given
// table in place of left.
struct SemiJoinSource {
  const frame::DataFrame* left = nullptr;
  std::vector<std::string> keys;
  std::function<Result<OmbraObj>(const OmbraObj& left)> join;
};
Result<OmbraObj> evaluate_query(const std::shared_ptr<HostCore>& core, Stack& stack, const node::Query& query,
                                const SemiJoinSource& from, std::string_view source);

}  // namespace brumo
