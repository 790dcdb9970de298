// The one parse entry of the engine: source text into evaluation
// statements, one per top-level statement. The name selects the grammar
// (".bru" the brumo syntax, anything else tarvik); positions in the
// statements refer to source_id. Errors are BrumoErr::Err carrying the
// rendered syntax-error reports.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "value/eval_node.h"
#include "value/result.h"

namespace brumo {

Result<std::shared_ptr<const NodeList>> parse_source(const std::string& source_name, const std::string& text,
                                                     size_t source_id);

}  // namespace brumo
