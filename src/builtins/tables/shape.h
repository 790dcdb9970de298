// The built-ins that look into tables and change their shape: cols,
// schema, flip, collect, extend, vstack, hstack, explode, xrename and
// xreorder, and the key joins. They never change their arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Whether fn is the built-in xasc (false) or xdesc (true); nothing for any
// other function, a projection of them included.
std::optional<bool> sort_direction(const Func& fn);

// What `count # xasc[sort_args]` (xdesc when descending) gives, found
// with only the rows the take keeps put in order; nothing when it cannot
// be found that way (a take longer than the table, arguments the sort or
// the take refuse), and the two are then to be applied one after the
// other, as written.
std::optional<OmbraObj> take_of_sort(const OmbraObj& count, Args sort_args, bool descending);

// The names of the key columns when the sort of sort_args cannot fail:
// the arguments are of the right kinds and every key is a column of the
// table that sorts by value; else nothing.
std::optional<std::vector<std::string>> sort_columns(Args sort_args);

// Long and wide forms of a table.
Result<OmbraObj> unpivot(Args args);
Result<OmbraObj> pivot(Args args);

// Eleven statistics per numeric and temporal column.
Result<OmbraObj> describe(Args args);

}  // namespace brumo::tables
