// `not`: whether a value is false or zero, element by element for
// collections; the negation expression for an expression.
#include "builtins/collections/item_maps.h"
#include "builtins/operators/op_support.h"
#include "builtins/operators/operators.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/series_ops.h"

namespace brumo::ops {

// Answers whether a value is false or zero, choosing by kind. Single values give a boolean, while
// an expression is wrapped in a negation node and a series is left to the engine. Lists and
// dictionaries pass their items back through logical_not, so nested collections keep their shape.
Result<OmbraObj> logical_not(const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Boolean: return OmbraObj::boolean(!value.get<Kind::Boolean>());
    case Kind::F32: return OmbraObj::boolean(value.get<Kind::F32>() == 0.0f);
    // NaN does not equal zero and gives false; -0.0 does and gives true.
    case Kind::F64: return OmbraObj::boolean(value.get<Kind::F64>() == 0.0);
    // Null counts as neither false nor zero.
    case Kind::Null: return OmbraObj::boolean(false);
    case Kind::Expr: return OmbraObj::expr(frame::unary(frame::expr_ops::kNot, value.get<Kind::Expr>()));
    case Kind::Series: {
      const auto& s = value.get<Kind::Series>();
      auto out = frame::series_not(s);
      if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("not", frame::dtype_display(*s.type()));
      return OmbraObj::series(std::move(*out));
    }
    case Kind::Matrix: {
      Matrix out = value.get<Kind::Matrix>();
      // The result stays a matrix of doubles: 0.0 turns into 1.0 and 2.5 into 0.0.
      for (double& e : out.data) e = e == 0.0 ? 1.0 : 0.0;
      return OmbraObj::matrix(std::move(out));
    }
    case Kind::MixedList: {
      BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_items(value.get<Kind::MixedList>(), logical_not));
      return OmbraObj::list(std::move(out));
    }
    case Kind::Dict: {
      BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_dict_values(value.get<Kind::Dict>(), logical_not));
      return OmbraObj::dict(std::move(out));
    }
    default:
      // Temporal atoms are int-like too and are judged by their count, so a time of 0 gives true.
      if (value.is_int_like()) return OmbraObj::boolean(*expect_i64(value) == 0);
      return BrumoErr::UnsupportedUnaryOpErr("not", type_name(value));
  }
}

}  // namespace brumo::ops
