// `next`, `prev`, `diff` and `pc`: each item against its neighbour, with a
// period of one item.
#include <arrow/api.h>

#include "builtins/collections/collection_builtins.h"
#include "frame/expr/expr.h"
#include "frame/kernels/collection_kernels.h"
#include "frame/kernels/collection_transforms.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// `next` shifts by -1 (item i + 1 moves to i), `prev` by 1.
Result<OmbraObj> shift_one(const char* name, const OmbraObj& arg, int64_t by) {
  switch (arg.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
      // The offset becomes a literal expression, because the shift node takes it as its second
      // input.
      BRUMO_ASSIGN_OR_RETURN(auto n, OmbraObj::i64(by).to_lit_expr());
      return OmbraObj::expr(frame::function("shift", {std::move(e), std::move(n)}));
    }
    case Kind::Series: {
      BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_shift(arg.get<Kind::Series>(), by));
      return OmbraObj::series(std::move(out));
    }
    case Kind::MixedList: {
      const auto& items = arg.get<Kind::MixedList>();
      // Without this return, the steps below would move an iterator outside the empty range and
      // add a null to a list that had no items.
      if (items.empty()) return arg;
      MixedList out;
      out.reserve(items.size());
      // For a list only the sign of the offset is read, which is enough because both callers pass
      // 1 or -1. From 1, 2, 3, `prev` gives null, 1, 2 and `next` gives 2, 3, null; the length
      // stays the same.
      if (by > 0) {
        out.push_back(OmbraObj::null());
        out.insert(out.end(), items.begin(), items.end() - 1);
      } else {
        out.insert(out.end(), items.begin() + 1, items.end());
        out.push_back(OmbraObj::null());
      }
      return OmbraObj::list(std::move(out));
    }
    default: return BrumoErr::UnsupportedUnaryOpErr(name, type_name(arg));
  }
}

Result<frame::Expr> period_one() { return OmbraObj::i64(1).to_lit_expr(); }

}  // namespace

Result<OmbraObj> next_builtin(Args args) { return shift_one("next", args[0], -1); }
Result<OmbraObj> prev_builtin(Args args) { return shift_one("prev", args[0], 1); }

Result<OmbraObj> diff_builtin(Args args) {
  const OmbraObj& arg = args[0];
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto n, period_one());
    return OmbraObj::expr(
        frame::function("diff", {std::move(e), std::move(n)}, {{"null_behavior", std::string("ignore")}}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::Series}));
  auto out = frame::series_diff(arg.get<Kind::Series>());
  // The kernel decides which element types it can subtract; its message is replaced by one that
  // names the argument's type.
  if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("diff", type_name(arg));
  return OmbraObj::series(std::move(*out));
}

Result<OmbraObj> pc_builtin(Args args) {
  const OmbraObj& arg = args[0];
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto n, period_one());
    return OmbraObj::expr(frame::function("pct_change", {std::move(e), std::move(n)}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::Series}));
  const auto& s = arg.get<Kind::Series>();
  auto id = s.type()->id();
  // Types are refused before the kernel runs, so the message of a later kernel failure is passed
  // on instead of being replaced as in `diff`. Booleans, decimals and temporal types stop here.
  if (!arrow::is_integer(id) && !arrow::is_floating(id)) return BrumoErr::UnsupportedUnaryOpErr("pc", type_name(arg));
  auto out = frame::series_pct_change(s);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::series(std::move(*out));
}

}  // namespace brumo::coll
