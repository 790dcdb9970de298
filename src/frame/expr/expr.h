// Expr: our own immutable column-expression tree. Operators and built-ins
// build it, queries evaluate it over whole columns. Nodes are shared, so
// copies are cheap; equality is structural and the text form is what the
// language shows for an expression value.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class ExprKind : uint8_t {
  Column,         // col("a")
  Columns,        // cols("a", "b")
  Wildcard,       // the "*" selector: every column
  Regex,          // a "^...$" pattern selecting columns by name
  Literal,        // a typed scalar (a null scalar for the null literal)
  SeriesLiteral,  // a whole series as a literal
  Alias,          // input renamed
  Unary,          // op applied to one input
  Binary,         // op between two inputs
  Function,       // a named function of inputs, with options
  Agg,            // a named aggregation of one input, with options
  Window,         // input evaluated over partitions (and an optional order)
  When,           // when/then pairs and an otherwise
  Cast,           // input cast to a type, strictly or not
  ColumnFunction, // a native function over whole columns
  Exclude,        // input selector minus the named columns
};

const char* expr_kind_name(ExprKind kind);

// Option values of functions and aggregations (ddof, window sizes, flags...).
using ExprOptionValue = std::variant<bool, int64_t, double, std::string>;
using ExprOptions = std::vector<std::pair<std::string, ExprOptionValue>>;

class Expr;

// A function the engine applies to whole columns (for example a language
// function mapped over a column). Implemented above this layer.
class ColumnFn {
 public:
  virtual ~ColumnFn() = default;
  virtual std::string name() const = 0;
  virtual Result<Series> apply(const std::vector<Series>& inputs) const = 0;
  virtual bool equals(const ColumnFn& other) const { return this == &other; }
};

struct ExprNode;

class Expr {
 public:
  // The null literal.
  Expr();
  explicit Expr(std::shared_ptr<const ExprNode> node) : node_(std::move(node)) {}

  const ExprNode& node() const { return *node_; }
  ExprKind kind() const;

  // Builders; each returns a new expression sharing the inputs.
  Expr alias(std::string name) const;
  Expr cast(std::shared_ptr<arrow::DataType> type, bool strict = true) const;
  Expr over(std::vector<Expr> partition_by, std::vector<Expr> order_by = {}) const;
  Expr exclude(std::vector<std::string> names) const;

  // Structural equality (literals by value, NaN equal to NaN, element
  // types by type equality, column functions by their own test).
  bool equals(const Expr& other) const;
  bool operator==(const Expr& other) const { return equals(other); }

  // The text form, e.g. [(col("a")) + (lit(1))].alias("b").
  std::string to_string() const;

  // The name of the output column when the tree fixes one (the root
  // column, the alias, or the first input's name), else empty.
  std::string output_name() const;

 private:
  std::shared_ptr<const ExprNode> node_;
};

struct WhenBranch {
  Expr condition;
  Expr then;
};

struct ExprNode {
  ExprKind kind = ExprKind::Literal;
  // Column and Alias: the name; Regex: the pattern; Unary/Binary: the
  // operator; Function/Agg: the function name.
  std::string name;
  std::vector<std::string> names;       // Columns, Exclude
  std::vector<Expr> inputs;             // children, in order
  std::vector<Expr> partition_by;       // Window
  std::vector<Expr> order_by;           // Window
  std::vector<WhenBranch> branches;     // When (inputs[0] is the otherwise)
  std::shared_ptr<arrow::Scalar> scalar;  // Literal
  Series series;                        // SeriesLiteral
  std::shared_ptr<arrow::DataType> type;  // Cast
  bool strict = true;                   // Cast
  ExprOptions options;                  // Function, Agg
  std::shared_ptr<const ColumnFn> column_fn;  // ColumnFunction
};

// Column references and selectors. col("*") is every column and
// col("^...$") the columns whose names match the pattern.
Expr col(std::string name);
Expr cols(std::vector<std::string> names);
Expr all_columns();
Expr regex_columns(std::string pattern);

// Literals: a typed scalar, the typed null literal, a series.
Expr lit(std::shared_ptr<arrow::Scalar> scalar);
Expr null_lit();
Expr lit(Series series);

Expr unary(std::string op, Expr input);
Expr binary(std::string op, Expr lhs, Expr rhs);
Expr function(std::string name, std::vector<Expr> inputs, ExprOptions options = {});
Expr agg(std::string name, Expr input, ExprOptions options = {});
Expr when(std::vector<WhenBranch> branches, Expr otherwise);
Expr column_function(std::shared_ptr<const ColumnFn> fn, std::vector<Expr> inputs);

}  // namespace brumo::frame
