// EvalNode: the node the evaluator runs. A parsed source is a list of them,
// one per top-level statement, and a user function keeps its body as such
// a list. Where the tree already fixes a value, a literal node holds it.
// Children are owned; copying a node copies the whole tree below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "value/box.h"
#include "value/lang.h"
#include "value/ombra_obj.h"

namespace brumo {

struct EvalNode;
using NodeList = std::vector<EvalNode>;

enum class NodeKind : uint8_t {
  OmbraObj,
  ShortCircuit,
  UnaryExp,
  BinaryExp,
  AssignmentExp,
  IndexAssignmentExp,
  Id,
  FnCall,
  If,
  While,
  IfElse,
  Try,
  Return,
  Raise,
  DataFrame,
  Matrix,
  Dict,
  List,
  ColExp,
  Query,
  DelayedArg,
};

const char* node_kind_name(NodeKind kind);

enum class QueryKind : uint8_t { Select, Update, Delete };

namespace node {

// Where a name lives among the locals of the function whose body holds the
// node, numbered when the function is made. layout is that function's
// numbering (0: none); a frame with another numbering ignores the slot and
// looks the name up. Not part of a node's structure: always compares equal.
struct LocalSlot {
  uint64_t layout = 0;
  uint32_t index = 0;
  bool operator==(const LocalSlot&) const { return true; }
};

// What a name used as an operator resolved to, remembered on its node:
// the engine's function version (unique across engines) in the high bits,
// the evaluator's code for the operator in the low byte; 0 when unknown.
// Read and written whole, so that threads running one body share it
// safely. Not part of a node's structure: a copy starts unknown and it
// always compares equal.
class ResolvedOp {
 public:
  ResolvedOp() = default;
  ResolvedOp(const ResolvedOp&) {}
  ResolvedOp& operator=(const ResolvedOp&) {
    word_.store(0, std::memory_order_relaxed);
    return *this;
  }
  bool operator==(const ResolvedOp&) const { return true; }

  // The code remembered for version, or -1 when there is none.
  int code_at(uint64_t version) const {
    const uint64_t word = word_.load(std::memory_order_relaxed);
    return word != 0 && (word >> 8) == version ? static_cast<int>(word & 0xff) : -1;
  }
  // Whether code is what is remembered for version.
  bool holds(uint64_t version, uint8_t code) const {
    return word_.load(std::memory_order_relaxed) == ((version << 8) | code);
  }
  void remember(uint64_t version, uint8_t code) const {
    word_.store((version << 8) | code, std::memory_order_relaxed);
  }

 private:
  mutable std::atomic<uint64_t> word_{0};
};

struct Literal {
  OmbraObj value;
  bool operator==(const Literal& o) const { return value.eq(o.value); }
};
struct ShortCircuit {
  std::string op;
  Box<EvalNode> left_cond;
  Box<EvalNode> right_cond;
  bool operator==(const ShortCircuit&) const;
};
struct UnaryExp {
  Box<EvalNode> op;
  Box<EvalNode> exp;
  bool operator==(const UnaryExp&) const;
};
struct BinaryExp {
  Box<EvalNode> op;
  Box<EvalNode> lhs;
  Box<EvalNode> rhs;
  bool operator==(const BinaryExp&) const;

  BinaryExp(Box<EvalNode> op, Box<EvalNode> lhs, Box<EvalNode> rhs);
  BinaryExp(const BinaryExp&) = default;
  BinaryExp(BinaryExp&&) noexcept = default;
  BinaryExp& operator=(const BinaryExp&) = default;
  BinaryExp& operator=(BinaryExp&&) noexcept = default;
  // Frees a chain of operators below it in a loop, not by recursion.
  ~BinaryExp();

  // How many levels of named operators this tree has when it holds
  // nothing but named operators over literals, names and calls of a name
  // on one or two such (0 otherwise, capped at 255): the evaluator tries
  // its scalar shortcut only on such trees. Worked out when the node is
  // made, from its children's.
  uint8_t scalar_height = 0;
};
struct AssignmentExp {
  std::string id;
  Box<EvalNode> exp;
  LocalSlot local{};
  bool operator==(const AssignmentExp&) const;
};
struct IndexAssignmentExp {
  std::string id;
  NodeList indices;
  Box<EvalNode> exp;
  LocalSlot local{};
  bool operator==(const IndexAssignmentExp&) const;
};
struct Id {
  SourcePos pos;
  std::string name;
  LocalSlot local{};
  ResolvedOp resolved_op{};
  bool operator==(const Id&) const = default;
};
struct FnCall {
  Lang lang = Lang::Brumo;
  SourcePos pos;
  Box<EvalNode> f;
  NodeList args;
  bool operator==(const FnCall&) const;
};
struct If {
  Box<EvalNode> cond;
  NodeList nodes;
  Box<EvalNode> else_nodes;
  bool operator==(const If&) const;
};
struct While {
  Box<EvalNode> cond;
  NodeList nodes;
  bool operator==(const While&) const;
};
struct IfElse {
  NodeList nodes;
  bool operator==(const IfElse&) const;
};
struct Try {
  NodeList tries;
  std::string err_id;
  NodeList catches;
  bool operator==(const Try&) const;
};
struct Return {
  Box<EvalNode> exp;
  bool operator==(const Return&) const;
};
struct Raise {
  Box<EvalNode> exp;
  bool operator==(const Raise&) const;
};
struct DataFrame {
  NodeList columns;
  bool operator==(const DataFrame&) const;
};
struct Matrix {
  NodeList rows;
  bool operator==(const Matrix&) const;
};
struct Dict {
  std::vector<std::string> keys;
  NodeList values;
  bool operator==(const Dict&) const;
};
struct List {
  NodeList items;
  bool operator==(const List&) const;
};
struct ColExp {
  std::string name;
  Box<EvalNode> exp;
  bool operator==(const ColExp&) const;
};
struct Query {
  QueryKind op = QueryKind::Select;
  NodeList op_exp;
  NodeList by_exp;
  Box<EvalNode> from_exp;
  NodeList where_exp;
  std::optional<Box<EvalNode>> limited_exp;
  bool operator==(const Query&) const;
};
struct DelayedArg {
  bool operator==(const DelayedArg&) const = default;
};

}  // namespace node

struct EvalNode {
  using Variant = std::variant<node::Literal, node::ShortCircuit, node::UnaryExp, node::BinaryExp,
                               node::AssignmentExp, node::IndexAssignmentExp, node::Id, node::FnCall,
                               node::If, node::While, node::IfElse, node::Try, node::Return, node::Raise,
                               node::DataFrame, node::Matrix, node::Dict, node::List, node::ColExp,
                               node::Query, node::DelayedArg>;
  Variant v;

  template <typename T, typename = std::enable_if_t<!std::is_same_v<T, EvalNode>>>
  EvalNode(T payload) : v(std::move(payload)) {}

  static EvalNode literal(OmbraObj value) { return EvalNode(node::Literal{std::move(value)}); }

  NodeKind kind() const { return static_cast<NodeKind>(v.index()); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&v); }
  template <typename T>
  T* get_if() { return std::get_if<T>(&v); }

  // Structural equality: same variant, all fields equal (values by value
  // equality, positions in both parts, lists item by item).
  bool operator==(const EvalNode& other) const { return v == other.v; }
};

}  // namespace brumo
