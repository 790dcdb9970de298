/*
 * Builds expression trees and compares, prints and names them. The free functions and the methods
 * that wrap an existing expression fill an ExprNode, tag it with its kind and freeze it behind a
 * shared pointer to const, so trees can share parts without one changing another. Which fields of
 * a node matter depends on its kind, and `equals`, `to_string` and `output_name` descend
 * recursively through them. A new kind or field therefore has to be considered in those three as
 * well as in the table of kind names.
 */
#include "frame/expr/expr.h"

#include <arrow/api.h>

#include <cmath>
#include <cstdio>

namespace brumo::frame {
namespace {

std::shared_ptr<const ExprNode> make(ExprNode node) { return std::make_shared<const ExprNode>(std::move(node)); }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string list_text(const std::vector<Expr>& exprs) {
  std::string out = "[";
  for (size_t i = 0; i < exprs.size(); ++i) {
    if (i > 0) out += ", ";
    out += exprs[i].to_string();
  }
  return out + "]";
}

std::string names_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out + "]";
}

// The last line expects a string: std::get throws if the variant ever gains a type that is not
// tested above it.
std::string option_text(const ExprOptionValue& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&value)) {
    char buf[32];
    // Seventeen significant digits tell any two finite doubles apart, so 0.1 prints as
    // 0.10000000000000001. The longest such text has 24 characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    return buf;
  }
  return quoted(std::get<std::string>(value));
}

// A missing scalar and an invalid one both print as null, although `scalars_eq` tells them apart.
std::string scalar_text(const std::shared_ptr<arrow::Scalar>& scalar) {
  if (!scalar || !scalar->is_valid) return "null";
  auto id = scalar->type->id();
  std::string text = scalar->ToString();
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW)
    return quoted(text);
  // These types print bare; others carry their type, so an int64 5 gives 5 and an int32 5 gives
  // 5[int32].
  if (id == arrow::Type::INT64 || id == arrow::Type::DOUBLE || id == arrow::Type::BOOL) return text;
  return text + "[" + scalar->type->ToString() + "]";
}

// Options are compared by position, so the same options in another order are unequal. The type
// held counts too: an integer 1 differs from a double 1.0.
bool options_eq(const ExprOptions& a, const ExprOptions& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || a[i].second.index() != b[i].second.index()) return false;
    if (auto* x = std::get_if<double>(&a[i].second)) {
      // The index check above guarantees that `b` holds a double here as well.
      double y = std::get<double>(b[i].second);
      // NaN counts as equal to NaN; otherwise an expression with a NaN option would differ from an
      // identical one built separately.
      if (!(*x == y || (std::isnan(*x) && std::isnan(y)))) return false;
    } else if (a[i].second != b[i].second) {
      return false;
    }
  }
  return true;
}

bool exprs_eq(const std::vector<Expr>& a, const std::vector<Expr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].equals(b[i])) return false;
  return true;
}

bool scalars_eq(const std::shared_ptr<arrow::Scalar>& a, const std::shared_ptr<arrow::Scalar>& b) {
  // With a pointer missing, the two are equal only if both are missing.
  if (!a || !b) return a == b;
  return a->Equals(*b, arrow::EqualOptions::Defaults().nans_equal(true));
}

bool types_eq(const std::shared_ptr<arrow::DataType>& a, const std::shared_ptr<arrow::DataType>& b) {
  if (!a || !b) return a == b;
  return a->Equals(*b);
}

bool fns_eq(const std::shared_ptr<const ColumnFn>& a, const std::shared_ptr<const ColumnFn>& b) {
  if (!a || !b) return a == b;
  // The same object is equal without asking it; distinct objects decide through their own
  // `equals`.
  return a == b || a->equals(*b);
}

}  // namespace

// The enum's numeric value indexes the table, so the names must stay in the order of the
// enumerators. A value past the end answers "Literal".
const char* expr_kind_name(ExprKind kind) {
  static constexpr const char* kNames[] = {"Column", "Columns", "Wildcard", "Regex",  "Literal",
                                           "SeriesLiteral", "Alias", "Unary", "Binary", "Function",
                                           "Agg",    "Window",  "When",     "Cast",   "ColumnFunction",
                                           "Exclude"};
  auto i = static_cast<size_t>(kind);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "Literal";
}

// Default expressions share a single node holding a null scalar, built on the first call.
Expr::Expr() {
  // Never destroyed: detached engine threads may build expressions after static teardown.
  static const auto& null_node = *new auto([] {
    ExprNode n;
    n.scalar = std::make_shared<arrow::NullScalar>();
    return make(std::move(n));
  }());
  node_ = null_node;
}

ExprKind Expr::kind() const { return node_->kind; }

Expr col(std::string name) {
  // "*" names every column and "^...$" the columns whose names match.
  if (name == "*") return all_columns();
  // The size test also keeps front() and back() off an empty name. The anchors stay in the
  // pattern: "^a.*$" is stored whole.
  if (name.size() >= 2 && name.front() == '^' && name.back() == '$') return regex_columns(std::move(name));
  ExprNode n;
  n.kind = ExprKind::Column;
  n.name = std::move(name);
  return Expr(make(std::move(n)));
}

Expr cols(std::vector<std::string> names) {
  ExprNode n;
  n.kind = ExprKind::Columns;
  n.names = std::move(names);
  return Expr(make(std::move(n)));
}

Expr all_columns() {
  ExprNode n;
  n.kind = ExprKind::Wildcard;
  n.name = "*";
  return Expr(make(std::move(n)));
}

Expr regex_columns(std::string pattern) {
  ExprNode n;
  n.kind = ExprKind::Regex;
  n.name = std::move(pattern);
  return Expr(make(std::move(n)));
}

Expr lit(std::shared_ptr<arrow::Scalar> scalar) {
  ExprNode n;
  n.kind = ExprKind::Literal;
  n.scalar = std::move(scalar);
  return Expr(make(std::move(n)));
}

// The default expression is the null literal, so no new node is needed.
Expr null_lit() { return Expr(); }

Expr lit(Series series) {
  ExprNode n;
  n.kind = ExprKind::SeriesLiteral;
  n.series = std::move(series);
  return Expr(make(std::move(n)));
}

Expr unary(std::string op, Expr input) {
  ExprNode n;
  n.kind = ExprKind::Unary;
  n.name = std::move(op);
  n.inputs.push_back(std::move(input));
  return Expr(make(std::move(n)));
}

Expr binary(std::string op, Expr lhs, Expr rhs) {
  ExprNode n;
  n.kind = ExprKind::Binary;
  n.name = std::move(op);
  n.inputs = {std::move(lhs), std::move(rhs)};
  return Expr(make(std::move(n)));
}

Expr function(std::string name, std::vector<Expr> inputs, ExprOptions options) {
  ExprNode n;
  n.kind = ExprKind::Function;
  n.name = std::move(name);
  n.inputs = std::move(inputs);
  n.options = std::move(options);
  return Expr(make(std::move(n)));
}

Expr agg(std::string name, Expr input, ExprOptions options) {
  ExprNode n;
  n.kind = ExprKind::Agg;
  n.name = std::move(name);
  n.inputs.push_back(std::move(input));
  n.options = std::move(options);
  return Expr(make(std::move(n)));
}

Expr when(std::vector<WhenBranch> branches, Expr otherwise) {
  ExprNode n;
  n.kind = ExprKind::When;
  n.branches = std::move(branches);
  // The fallback value sits in `inputs`, not among the branches; `to_string` and `output_name`
  // look for it at input 0.
  n.inputs.push_back(std::move(otherwise));
  return Expr(make(std::move(n)));
}

Expr column_function(std::shared_ptr<const ColumnFn> fn, std::vector<Expr> inputs) {
  ExprNode n;
  n.kind = ExprKind::ColumnFunction;
  // The name is copied before `fn` is moved from on the next line; a null function leaves it
  // empty.
  n.name = fn ? fn->name() : std::string();
  n.column_fn = std::move(fn);
  n.inputs = std::move(inputs);
  return Expr(make(std::move(n)));
}

Expr Expr::alias(std::string name) const {
  ExprNode n;
  n.kind = ExprKind::Alias;
  n.name = std::move(name);
  n.inputs.push_back(*this);
  return Expr(make(std::move(n)));
}

Expr Expr::cast(std::shared_ptr<arrow::DataType> type, bool strict) const {
  ExprNode n;
  n.kind = ExprKind::Cast;
  n.type = std::move(type);
  n.strict = strict;
  n.inputs.push_back(*this);
  return Expr(make(std::move(n)));
}

// The expression being windowed is input 0, while partition and order keys have lists of their
// own, so code that walks only `inputs` does not see the keys.
Expr Expr::over(std::vector<Expr> partition_by, std::vector<Expr> order_by) const {
  ExprNode n;
  n.kind = ExprKind::Window;
  n.partition_by = std::move(partition_by);
  n.order_by = std::move(order_by);
  n.inputs.push_back(*this);
  return Expr(make(std::move(n)));
}

Expr Expr::exclude(std::vector<std::string> names) const {
  ExprNode n;
  n.kind = ExprKind::Exclude;
  n.names = std::move(names);
  n.inputs.push_back(*this);
  return Expr(make(std::move(n)));
}

// Structural equality: two trees built separately are equal when their kinds, fields and children
// match. Operand order counts, so a + b differs from b + a.
bool Expr::equals(const Expr& other) const {
  const ExprNode& a = *node_;
  const ExprNode& b = *other.node_;
  // A shared node equals itself, which spares the walk through common subtrees and the comparison
  // of a shared series' values.
  if (&a == &b) return true;
  if (a.kind != b.kind || a.name != b.name || a.names != b.names || a.strict != b.strict) return false;
  if (!exprs_eq(a.inputs, b.inputs) || !exprs_eq(a.partition_by, b.partition_by) ||
      !exprs_eq(a.order_by, b.order_by))
    return false;
  if (a.branches.size() != b.branches.size()) return false;
  for (size_t i = 0; i < a.branches.size(); ++i)
    if (!a.branches[i].condition.equals(b.branches[i].condition) || !a.branches[i].then.equals(b.branches[i].then))
      return false;
  if (!scalars_eq(a.scalar, b.scalar) || !types_eq(a.type, b.type) || !options_eq(a.options, b.options) ||
      !fns_eq(a.column_fn, b.column_fn))
    return false;
  // Series are compared last, since their values can be long, and only for the kind that carries
  // one.
  if (a.kind == ExprKind::SeriesLiteral)
    return a.series.name() == b.series.name() && a.series.equals(b.series);
  return true;
}

std::string Expr::to_string() const {
  const ExprNode& n = *node_;
  // A missing child prints as "?" instead of reading past the end of `inputs`.
  auto input = [&](size_t i) { return i < n.inputs.size() ? n.inputs[i].to_string() : std::string("?"); };
  switch (n.kind) {
    case ExprKind::Column: return "col(" + quoted(n.name) + ")";
    case ExprKind::Columns: return "cols(" + names_text(n.names) + ")";
    case ExprKind::Wildcard: return "col(\"*\")";
    case ExprKind::Regex: return "col(" + quoted(n.name) + ")";
    case ExprKind::Literal: return "lit(" + scalar_text(n.scalar) + ")";
    case ExprKind::SeriesLiteral:
      return "Series[" + quoted(n.series.name()) + "; " + std::to_string(n.series.length()) + "]";
    case ExprKind::Alias: return input(0) + ".alias(" + quoted(n.name) + ")";
    case ExprKind::Unary: return n.name + "(" + input(0) + ")";
    // Each operand gets its own parentheses, so nesting is visible without precedence rules: a + 1
    // prints as [(col("a")) + (lit(1))].
    case ExprKind::Binary: return "[(" + input(0) + ") " + n.name + " (" + input(1) + ")]";
    case ExprKind::Function:
    case ExprKind::ColumnFunction: {
      std::string out = n.name + "(";
      for (size_t i = 0; i < n.inputs.size(); ++i) {
        if (i > 0) out += ", ";
        out += n.inputs[i].to_string();
      }
      for (size_t i = 0; i < n.options.size(); ++i) {
        // The first option needs a separator only when inputs were printed before it.
        if (i > 0 || !n.inputs.empty()) out += ", ";
        out += n.options[i].first + "=" + option_text(n.options[i].second);
      }
      return out + ")";
    }
    case ExprKind::Agg: {
      std::string out = input(0) + "." + n.name + "(";
      for (size_t i = 0; i < n.options.size(); ++i) {
        if (i > 0) out += ", ";
        out += n.options[i].first + "=" + option_text(n.options[i].second);
      }
      return out + ")";
    }
    case ExprKind::Window: {
      std::string out = input(0) + ".over(" + list_text(n.partition_by);
      if (!n.order_by.empty()) out += ", order_by=" + list_text(n.order_by);
      return out + ")";
    }
    case ExprKind::When: {
      // The text begins with a dot, as in .when(c).then(x).otherwise(y), and several branches
      // chain in the order they are tested.
      std::string out;
      for (const auto& branch : n.branches)
        out += ".when(" + branch.condition.to_string() + ").then(" + branch.then.to_string() + ")";
      return out + ".otherwise(" + input(0) + ")";
    }
    case ExprKind::Cast:
      return input(0) + (n.strict ? ".strict_cast(" : ".cast(") + (n.type ? n.type->ToString() : "null") + ")";
    case ExprKind::Exclude: return input(0) + ".exclude(" + names_text(n.names) + ")";
  }
  // Reached only by a kind value that no case above names.
  return "?";
}

// The name comes from the leftmost path down the tree until a node supplies one: a + b is named
// "a", and lit(1) + a is named "literal". An alias stops the descent with its own name.
std::string Expr::output_name() const {
  const ExprNode& n = *node_;
  switch (n.kind) {
    case ExprKind::Column:
    case ExprKind::Alias: return n.name;
    case ExprKind::Literal: return "literal";
    case ExprKind::SeriesLiteral: return n.series.name();
    // The first branch's value gives the name; without branches the fallback does.
    case ExprKind::When: return n.branches.empty() ? n.inputs[0].output_name() : n.branches[0].then.output_name();
    case ExprKind::Columns:
    case ExprKind::Wildcard:
    // These can stand for several columns and have no single name, so an expression that takes its
    // name from one, such as a unary over a wildcard, is nameless too. `window_by_ids` tests for
    // the empty string.
    case ExprKind::Regex: return std::string();
    default: return n.inputs.empty() ? std::string() : n.inputs[0].output_name();
  }
}

}  // namespace brumo::frame
