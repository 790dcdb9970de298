// Exact per-group sums of integer columns: counts, sums, and sums of
// squares and products, in integers wide enough never to overflow. Integer
// addition gives the same total in any order, so rows fold on every thread
// and the result does not depend on how they were split. The means and
// deviation sums derived from them are rounded once, at the end; wherever
// sums of doubles in row order were exact they agree, and elsewhere these
// are the closer ones.
#pragma once

#include <arrow/api.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/exec/group/group_ids.h"

namespace brumo::frame {

// Per group, the sum of the present values (as a double, rounded once from
// the exact sum) and how many there are. Never nullopt for fewer than 2^32
// rows.
std::optional<GroupTotals> int_sums(const arrow::Int64Array& xs, const GroupIds& groups);

// Per group over the rows where both are present: count, means and the
// sums of squared and crossed deviations from them, from exact sums.
// `ys` null: the moments of `xs` alone (y the same as x). nullopt when a
// value lies outside [-2^31, 2^31), where squares could overflow, or when
// squares that need 128-bit sums meet nearly as many groups as rows.
std::optional<GroupCoMoments> int_co_moments(const arrow::Int64Array& xs, const arrow::Int64Array* ys,
                                             const GroupIds& groups);

}  // namespace brumo::frame
