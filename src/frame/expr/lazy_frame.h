// LazyFrame: our own immutable query-plan tree. Queries and table
// built-ins build it; running it comes with the query layer. Nodes are
// shared, so copies are cheap. A plan has a printable description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

enum class PlanKind : uint8_t {
  DataFrameScan,  // an in-memory table
  FileScan,       // parquet / ipc / csv files read lazily
  Filter,
  Select,
  WithColumns,
  GroupBy,
  Sort,
  Slice,
  Join,
  Distinct,
  Drop,
  Rename,
  Concat,
};

const char* plan_kind_name(PlanKind kind);

enum class FileFormat : uint8_t { Parquet, Ipc, Csv, Json };
enum class JoinHow : uint8_t { Inner, Left, Full, Semi, Anti, Cross, AsOf };

const char* file_format_name(FileFormat format);
const char* join_how_name(JoinHow how);

struct PlanNode;

class LazyFrame {
 public:
  // A scan of an empty table.
  LazyFrame();
  explicit LazyFrame(std::shared_ptr<const PlanNode> node) : node_(std::move(node)) {}

  static LazyFrame scan(DataFrame df);
  static LazyFrame scan_files(FileFormat format, std::vector<std::string> paths);

  const PlanNode& node() const { return *node_; }
  PlanKind kind() const;

  LazyFrame filter(Expr predicate) const;
  LazyFrame select(std::vector<Expr> exprs) const;
  LazyFrame with_columns(std::vector<Expr> exprs) const;
  LazyFrame group_by(std::vector<Expr> keys, std::vector<Expr> aggs, bool maintain_order = true) const;
  LazyFrame sort(std::vector<Expr> by, std::vector<bool> descending, bool nulls_last = false) const;
  // length absent: to the end; a negative offset counts from the end.
  LazyFrame slice(int64_t offset, std::optional<int64_t> length) const;
  LazyFrame join(LazyFrame right, std::vector<Expr> left_on, std::vector<Expr> right_on, JoinHow how,
                 std::string suffix = "_right") const;
  // The as-of join (backward on the last key, the keys before it matched
  // exactly), choosing whether a right row at the same key is a partner;
  // join(..., JoinHow::AsOf) allows it.
  LazyFrame join_asof(LazyFrame right, std::vector<Expr> left_on, std::vector<Expr> right_on, bool allow_equal,
                      std::string suffix = "_right") const;
  LazyFrame distinct(std::vector<std::string> subset = {}) const;
  LazyFrame drop(std::vector<std::string> names) const;
  LazyFrame rename(std::vector<std::string> from, std::vector<std::string> to) const;
  static LazyFrame concat(std::vector<LazyFrame> inputs);

  // The plan's text, from the top node down, children indented by two.
  Result<std::string> describe() const;

  // Runs the plan over whole columns and gives its table. Files are read
  // and expressions evaluated only now; any failure on the way (a missing
  // column, a type an operation refuses, an unreadable file, a result too
  // large for memory) is the error.
  Result<DataFrame> collect() const;

 private:
  std::shared_ptr<const PlanNode> node_;
};

struct PlanNode {
  PlanKind kind = PlanKind::DataFrameScan;
  std::vector<LazyFrame> inputs;        // one input, two for Join, many for Concat
  DataFrame df;                         // DataFrameScan
  FileFormat format = FileFormat::Parquet;  // FileScan
  std::vector<std::string> paths;       // FileScan
  std::vector<Expr> exprs;              // Filter (one), Select, WithColumns, GroupBy aggs, Sort by
  std::vector<Expr> keys;               // GroupBy keys, Join left_on
  std::vector<Expr> right_keys;         // Join right_on
  std::vector<bool> descending;         // Sort
  bool nulls_last = false;              // Sort
  bool maintain_order = true;           // GroupBy
  int64_t offset = 0;                   // Slice
  std::optional<int64_t> length;        // Slice
  JoinHow how = JoinHow::Inner;         // Join
  bool allow_equal = true;              // Join (as-of): an equal key is a partner
  std::string suffix;                   // Join
  std::vector<std::string> names;       // Distinct subset, Drop, Rename from
  std::vector<std::string> new_names;   // Rename to
};

// The line the plan's text gives a step of one input (Filter, Select, ...);
// the kind's name for scans, joins and unions.
std::string plan_step_text(const PlanNode& step);

}  // namespace brumo::frame
