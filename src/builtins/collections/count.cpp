// `count`, `first`, `last`, `uc` and `key`: sizes, end items and keys.
#include <arrow/api.h>

#include "builtins/collections/collection_builtins.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/kernels/collection_kernels.h"
#include "frame/symbols/symbols.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// The item at the first (or last) position of a collection.
Result<OmbraObj> end_item(const char* name, const OmbraObj& arg, bool first) {
  // Atoms, nulls and functions are their own first and last item. They must leave before the
  // switch, whose default turns other kinds into an error.
  if (arg.is_atom() || arg.is_null() || arg.is(Kind::Fn)) return arg;
  switch (arg.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
      return OmbraObj::expr(frame::agg(first ? "first" : "last", std::move(e)));
    }
    case Kind::Series: {
      const auto& s = arg.get<Kind::Series>();
      // Without this test, `last` would read an empty series at index -1.
      if (s.length() == 0) return OmbraObj::null();
      return OmbraObj::from_any_value(*s.data(), first ? 0 : s.length() - 1);
    }
    case Kind::Matrix: {
      const auto& m = arg.get<Kind::Matrix>();
      // A matrix without rows comes back as it is, not as null. The test also keeps rows - 1 from
      // wrapping to a huge unsigned row number.
      if (m.rows == 0) return arg;
      const size_t row = first ? 0 : m.rows - 1;
      Matrix out{1, m.cols, {}};
      // Values lie row by row. With 3 rows and 2 columns, `last` picks row 2 and copies elements 4
      // and 5 into a matrix of one row.
      out.data.assign(m.data.begin() + static_cast<std::ptrdiff_t>(row * m.cols),
                      m.data.begin() + static_cast<std::ptrdiff_t>((row + 1) * m.cols));
      return OmbraObj::matrix(std::move(out));
    }
    case Kind::MixedList: {
      const auto& items = arg.get<Kind::MixedList>();
      if (items.empty()) return OmbraObj::null();
      return first ? items.front() : items.back();
    }
    case Kind::Dict: {
      const auto& dict = arg.get<Kind::Dict>();
      if (dict.empty()) return OmbraObj::null();
      return first ? dict.front() : dict.back();
    }
    case Kind::DataFrame: {
      const auto& df = arg.get<Kind::DataFrame>();
      const int64_t h = df.height();
      Dict row;
      for (const auto& column : df.columns()) {
        // A frame without rows still yields a dictionary with its column names, each mapped to
        // null, so the shape of the answer does not depend on the height.
        if (h == 0) {
          row.insert(column.name(), OmbraObj::null());
          continue;
        }
        BRUMO_ASSIGN_OR_RETURN(auto cell, OmbraObj::from_any_value(*column.data(), first ? 0 : h - 1));
        row.insert(column.name(), std::move(cell));
      }
      return OmbraObj::dict(std::move(row));
    }
    default: return BrumoErr::UnsupportedUnaryOpErr(name, type_name(arg));
  }
}

// Distinct items by `=`: only a Boolean true counts as equal; any other
// answer, errors included, counts as different.
int64_t distinct_items(const MixedList& items) {
  // Each item is compared with the kept ones until one matches, so the work grows with the items
  // times the distinct items. For 1, 2, 1 the third item matches the first kept one and the answer
  // is 2.
  MixedList kept;
  for (const auto& item : items) {
    bool repeat = false;
    for (const auto& k : kept) {
      auto same = ops::eq(item, k);
      if (same.ok() && same->is(Kind::Boolean) && same->get<Kind::Boolean>()) {
        repeat = true;
        break;
      }
    }
    if (!repeat) kept.push_back(item);
  }
  return static_cast<int64_t>(kept.size());
}

}  // namespace

Result<OmbraObj> count_builtin(Args args) {
  const OmbraObj& arg = args[0];
  // Expressions go first because the switch below would count one as a single item.
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    // `count i` in a query is the number of rows.
    if (e.kind() == frame::ExprKind::Alias && e.node().name == "i")
      return OmbraObj::expr(frame::function("len", {}).alias("i"));
    // Nulls count as rows.
    return OmbraObj::expr(frame::agg("len", std::move(e)));
  }
  switch (arg.kind()) {
    case Kind::Series:
    case Kind::Matrix:
    case Kind::MixedList:
    case Kind::Dict:
    case Kind::DataFrame: return OmbraObj::i64(static_cast<int64_t>(arg.len()));
    // Whatever is not one of the collections above counts as one item.
    default: return OmbraObj::i64(1);
  }
}

Result<OmbraObj> first_builtin(Args args) { return end_item("first", args[0], true); }
Result<OmbraObj> last_builtin(Args args) { return end_item("last", args[0], false); }

Result<OmbraObj> uc_builtin(Args args) {
  const OmbraObj& arg = args[0];
  // A value passing either test counts as one distinct value. What fails both and is no
  // expression, series or list ends in the type error below.
  if (arg.is_numeric() || arg.is_null()) return OmbraObj::i64(1);
  switch (arg.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
      return OmbraObj::expr(frame::agg("n_unique", std::move(e)));
    }
    case Kind::Series: {
      auto n = frame::series_n_unique(arg.get<Kind::Series>());
      // The kernel's own message is dropped here for one that names `uc` and the argument's type.
      if (!n.ok()) return BrumoErr::UnsupportedUnaryOpErr("uc", type_name(arg));
      return OmbraObj::i64(*n);
    }
    case Kind::MixedList: return OmbraObj::i64(distinct_items(arg.get<Kind::MixedList>()));
    default: return BrumoErr::UnsupportedUnaryOpErr("uc", type_name(arg));
  }
}

Result<OmbraObj> key_builtin(Args args) {
  // The check comes before get, which reads the argument as a dictionary. Keys are then copied in
  // the dictionary's iteration order.
  BRUMO_TRY(check_arg_types(args, {ArgType::Dict}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : args[0].get<Kind::Dict>()) keys.push_back(k);
  BRUMO_ASSIGN_OR_RETURN(auto s, frame::symbol_series("", keys));
  return OmbraObj::series(std::move(s));
}

}  // namespace brumo::coll
