// The built-ins that look into tables and change their shape: cols,
// schema, flip, collect, extend, vstack, hstack, explode, xrename and
// xreorder, and the key joins. They never change their arguments.
#pragma once

#include "value/func.h"

namespace brumo::tables {

Result<OmbraObj> cols(Args args);
Result<OmbraObj> schema(Args args);
Result<OmbraObj> flip(Args args);
Result<OmbraObj> collect(Args args);
Result<OmbraObj> extend(Args args);
Result<OmbraObj> vstack(Args args);
Result<OmbraObj> hstack(Args args);
Result<OmbraObj> explode(Args args);
Result<OmbraObj> xrename(Args args);
Result<OmbraObj> xreorder(Args args);

// The key joins (the columns, then the two tables).
Result<OmbraObj> ij(Args args);
Result<OmbraObj> lj(Args args);
Result<OmbraObj> fj(Args args);
Result<OmbraObj> cj(Args args);
Result<OmbraObj> semi(Args args);
Result<OmbraObj> anti(Args args);
Result<OmbraObj> aj(Args args);
Result<OmbraObj> wj(Args args);

// Rows sorted by the named columns (the columns, then the table).
Result<OmbraObj> xasc(Args args);
Result<OmbraObj> xdesc(Args args);

// Long and wide forms of a table.
Result<OmbraObj> unpivot(Args args);
Result<OmbraObj> pivot(Args args);

// Eleven statistics per numeric and temporal column.
Result<OmbraObj> describe(Args args);

}  // namespace brumo::tables
