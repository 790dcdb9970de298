// The one parse entry of the engine: source text into evaluation
// statements, one per top-level statement. The name selects the grammar
// (".bru" the brumo syntax, anything else tarvik); positions in the
// statements refer to source_id. Errors are BrumoErr::Err carrying the
// rendered syntax-error reports.
#pragma once

#include "syntax/parse_source.h"
