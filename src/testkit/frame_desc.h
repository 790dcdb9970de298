// Expressions and plans of the frame layer from plain Python descriptions,
// shared by the test-kit files that build them.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/expr/expr.h"
#include "frame/expr/lazy_frame.h"

namespace corehost_testkit {

// Expressions from descriptions:
//   ("col", name), ("cols", [names]), ("all",), ("regex", pattern),
//   ("i64", n), ("f64", x), ("str", s), ("bool", b), ("null",),
//   ("series", arrow_obj), ("alias", e, name), ("unary", op, e),
//   ("binary", op, l, r), ("fn", name, [e], [(key, value)]),
//   ("agg", name, e[, [(key, value)]]), ("over", e, [p]),
//   ("when", [(c, t)], otherwise), ("cast", e, pyarrow_type, strict),
//   ("exclude", e, [names]), ("colfn", [e]) (a native function summing its inputs)
// nullopt with a Python error set on a malformed description.
std::optional<brumo::frame::Expr> expr_from(PyObject* desc);
bool exprs_from(PyObject* list, std::vector<brumo::frame::Expr>& out);
bool strings_of(PyObject* list, std::vector<std::string>& out);

// Plans from descriptions:
//   ("scan", arrow_table_obj), ("files", "parquet" | "ipc" | "csv" | "json", [paths]),
//   ("filter", plan, e), ("select", plan, [e]), ("with", plan, [e]),
//   ("group", plan, [keys], [aggs][, maintain_order]),
//   ("sort", plan, [e], [desc][, nulls_last]),
//   ("slice", plan, offset, length | None),
//   ("join", left, right, [left_on], [right_on], how[, suffix]) with how one of
//     "inner", "left", "full", "semi", "anti", "cross", "asof", "asof_strict",
//   ("distinct", plan, [names]), ("drop", plan, [names]),
//   ("rename", plan, [old], [new]), ("concat", [plans])
std::optional<brumo::frame::LazyFrame> plan_from(PyObject* desc);

}  // namespace corehost_testkit
