/*
 * Pairs the name of each table built-in with the function that runs it, in one constant array that
 * table_callbacks hands out.
 */
#include "builtins/library_callbacks.h"
#include "builtins/tables/shape.h"

namespace brumo {
namespace {

constexpr NamedCallback kCallbacks[] = {
    {"cols", &tables::cols},       {"schema", &tables::schema},   {"flip", &tables::flip},
    {"collect", &tables::collect}, {"extend", &tables::extend},   {"vstack", &tables::vstack},
    {"hstack", &tables::hstack},   {"explode", &tables::explode}, {"xrename", &tables::xrename},
    {"xreorder", &tables::xreorder}, {"ij", &tables::ij},           {"lj", &tables::lj},
    {"fj", &tables::fj},             {"cj", &tables::cj},           {"semi", &tables::semi},
    {"anti", &tables::anti},         {"aj", &tables::aj},           {"wj", &tables::wj},           {"xasc", &tables::xasc},
    {"xdesc", &tables::xdesc},       {"unpivot", &tables::unpivot},
    {"pivot", &tables::pivot},       {"describe", &tables::describe},
};

}  // namespace

// The span only points at kCallbacks and copies nothing; the array has static storage, so the span
// stays valid for the whole run.
std::span<const NamedCallback> table_callbacks() { return kCallbacks; }

}  // namespace brumo
