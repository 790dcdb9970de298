// The key joins ij, lj, fj, cj, semi and anti, and the as-of join aj: one join of the table layer
// as a lazy plan, with update semantics for the inner, left and full joins
// (a non-key column both tables carry shows once, holding the second
// table's value where a row found its partner there).
#include <arrow/api.h>

#include <algorithm>

#include "builtins/tables/shape.h"
#include "frame/expr/expr.h"
#include "frame/expr/lazy_frame.h"
#include "frame/exec/join/join_keys.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

using frame::Expr;
using frame::JoinHow;

constexpr const char* kMarker = "#";
constexpr const char* kRightSuffix = "_right";

struct JoinSettings {
  JoinHow how;
  // Each key combination at most once in the second table.
  bool many_to_one;
  // As-of joins: the columns matched exactly before the ordered key, and
  // whether a row of the second table at an equal key is a partner.
  std::vector<std::string> by = {};
  bool allow_equal = false;
};

frame::DataFrame as_table(const OmbraObj& value) {
  if (const auto* series = value.get_if<Kind::Series>()) {
    auto df = frame::DataFrame::from_columns({*series});
    if (df.ok()) return *df;
  }
  return value.get<Kind::DataFrame>();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A key combination that occurs twice in the table refuses the join.
Status check_many_to_one(const frame::DataFrame& right, const std::vector<std::string>& keys) {
  std::vector<frame::Series> columns;
  for (const auto& key : keys) {
    auto column = right.column(key);
    if (!column) return Status();  // the join itself reports the missing key
    columns.push_back(*column);
  }
  BRUMO_ASSIGN_OR_RETURN(bool distinct, frame::keys_distinct(columns, right.height()));
  if (!distinct) return BrumoErr::Err("join keys did not fulfill m:1 validation");
  return Status();
}

Result<OmbraObj> join_frames(Args args, JoinSettings settings) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Syms, ArgType::DataFrameSeries, ArgType::DataFrameSeries}));
  BRUMO_ASSIGN_OR_RETURN(auto views, args[0].to_str_list());
  const std::vector<std::string> keys(views.begin(), views.end());
  std::vector<Expr> key_exprs;
  for (const auto& key : keys) key_exprs.push_back(frame::col(key));
  const frame::DataFrame left = as_table(args[1]);
  const frame::DataFrame right = as_table(args[2]);

  std::vector<std::string> overlap;
  const bool updates = settings.how == JoinHow::Inner || settings.how == JoinHow::Left ||
                       settings.how == JoinHow::Full || settings.how == JoinHow::AsOf;
  if (updates) {
    const auto right_names = right.column_names();
    for (const auto& name : left.column_names())
      if (!contains(keys, name) && !contains(settings.by, name) && contains(right_names, name))
        overlap.push_back(name);
  }
  if (settings.many_to_one && !keys.empty()) {
    if (auto checked = check_many_to_one(right, keys); !checked.ok()) return checked.error();
  }

  frame::LazyFrame right_plan = frame::LazyFrame::scan(right);
  if (!overlap.empty())
    right_plan = right_plan.with_columns(
        {frame::lit(std::make_shared<arrow::BooleanScalar>(true)).alias(kMarker)});
  frame::LazyFrame plan;
  if (settings.how == JoinHow::AsOf) {
    // The by columns first, matched exactly, then the ordered key.
    std::vector<Expr> on;
    for (const auto& name : settings.by) on.push_back(frame::col(name));
    on.insert(on.end(), key_exprs.begin(), key_exprs.end());
    plan = frame::LazyFrame::scan(left).join_asof(right_plan, on, on, settings.allow_equal, kRightSuffix);
  } else {
    plan = frame::LazyFrame::scan(left).join(right_plan, key_exprs, key_exprs, settings.how, kRightSuffix);
  }
  if (!overlap.empty()) {
    std::vector<Expr> updated;
    std::vector<std::string> removed;
    for (const auto& name : overlap) {
      const std::string from_right = name + kRightSuffix;
      updated.push_back(frame::when({{frame::col(kMarker), frame::col(from_right)}}, frame::col(name)).alias(name));
      removed.push_back(from_right);
    }
    removed.push_back(kMarker);
    plan = plan.with_columns(std::move(updated)).drop(std::move(removed));
  }
  auto out = plan.collect();
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::data_frame(std::move(*out));
}

}  // namespace

Result<OmbraObj> ij(Args args) { return join_frames(args, {JoinHow::Inner, true}); }
Result<OmbraObj> lj(Args args) { return join_frames(args, {JoinHow::Left, true}); }
Result<OmbraObj> fj(Args args) { return join_frames(args, {JoinHow::Full, true}); }
Result<OmbraObj> cj(Args args) { return join_frames(args, {JoinHow::Cross, false}); }
Result<OmbraObj> semi(Args args) { return join_frames(args, {JoinHow::Semi, false}); }
Result<OmbraObj> anti(Args args) { return join_frames(args, {JoinHow::Anti, false}); }

// The last name is the ordered key; names before it are matched exactly,
// and then a row at an equal key is a partner too.
Result<OmbraObj> aj(Args args) {
  BRUMO_ASSIGN_OR_RETURN(auto views, args[0].to_str_list());
  if (views.size() < 2) return join_frames(args, {JoinHow::AsOf, false});
  JoinSettings settings{JoinHow::AsOf, false, std::vector<std::string>(views.begin(), views.end() - 1), true};
  const OmbraObj handed[] = {OmbraObj::symbol(std::string(views.back())), args[1], args[2]};
  return join_frames(Args(handed, 3), std::move(settings));
}

}  // namespace brumo::tables
