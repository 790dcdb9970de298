// The `++` operator appending an atom to a series held by one variable
// alone, done to the variable's own value: a loop of `x: x ++ i` then grows
// x in amortised constant time per pass instead of rebuilding it.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo::ops {

// The column type an atom of this kind joins without conversion; null for
// kinds not stored as whole fixed-width bytes (booleans are bit-packed).
const std::shared_ptr<arrow::DataType>& fixed_atom_type(Kind kind);

// Whether fn is the unchanged built-in `++`.
bool is_concat_builtin(const Func& fn);

// Appends the plain atom to `left` in place, as `left ++ atom` would make
// it, when left is a series of exactly the atom's type (or the atom is
// missing) whose storage no one else shares, or an empty list. False, with
// left unchanged, when the ordinary way is needed.
bool concat_atom_in_place(OmbraObj& left, OmbraObj::Plain atom);

// The same for a symbol appended to a series of symbols.
bool concat_symbol_in_place(OmbraObj& left, const OmbraObj& right);

// left becomes left ++ right. A filled list held by left alone takes the
// right side's items where it lies (amortised constant time per item);
// anything else is joined the ordinary way. On an error left is unchanged.
Status concat_in_place(OmbraObj& left, const OmbraObj& right);

}  // namespace brumo::ops
