/*
 * Builds query plans as immutable trees and prints them. Each builder method that adds a step
 * starts a new node whose first input is a copy of the current frame, fills in that step's fields
 * and wraps the node in a new LazyFrame, so the receiver is unchanged and one subplan can sit
 * under several plans. The builders only record their arguments: column names, key counts and list
 * lengths are not checked, and no file is opened. describe walks the same tree from the top node
 * down, laying out scans, joins and unions itself and taking the line of any other step from
 * plan_step_text.
 */
#include "frame/expr/lazy_frame.h"

#include <arrow/api.h>

namespace brumo::frame {
namespace {

// Set all fields before this call: the node becomes const here and may then be shared by many
// frames.
std::shared_ptr<const PlanNode> make(PlanNode node) { return std::make_shared<const PlanNode>(std::move(node)); }

// Puts `input` at inputs[0]. Copying a LazyFrame copies only its shared pointer, so the subplan
// below is not duplicated.
PlanNode on_top_of(PlanKind kind, const LazyFrame& input) {
  PlanNode n;
  n.kind = kind;
  n.inputs.push_back(input);
  return n;
}

std::string exprs_text(const std::vector<Expr>& exprs) {
  std::string out = "[";
  for (size_t i = 0; i < exprs.size(); ++i) {
    if (i > 0) out += ", ";
    out += exprs[i].to_string();
  }
  return out + "]";
}

// Prints at most `limit` names and marks the rest with dots: five names a to e under a limit of 4
// give ["a", "b", "c", "d", ...].
std::string names_text(const std::vector<std::string>& names, size_t limit = SIZE_MAX) {
  std::string out = "[";
  for (size_t i = 0; i < names.size() && i < limit; ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  if (names.size() > limit) out += ", ...";
  return out + "]";
}

void describe_into(const LazyFrame& lf, size_t indent, std::string& out);

void line(std::string& out, size_t indent, const std::string& text) {
  out.append(indent, ' ');
  out += text;
  out += '\n';
}

// Appends the subtree's text depth first, a step's own line before its input's. `indent` counts
// spaces, not levels, and grows on the way down.
void describe_into(const LazyFrame& lf, size_t indent, std::string& out) {
  const PlanNode& n = lf.node();
  // An absent input prints nothing, so a node made by hand with too few inputs does not index past
  // the vector.
  auto child = [&](size_t i, size_t extra) {
    if (i < n.inputs.size()) describe_into(n.inputs[i], indent + extra, out);
  };
  switch (n.kind) {
    case PlanKind::DataFrameScan: {
      auto names = n.df.column_names();
      line(out, indent,
           "DF " + names_text(names, 4) + "; PROJECT */" + std::to_string(names.size()) + " COLUMNS");
      return;
    }
    case PlanKind::FileScan:
      line(out, indent, std::string(file_format_name(n.format)) + " SCAN " + names_text(n.paths));
      return;
    case PlanKind::Join: {
      std::string how = join_how_name(n.how);
      line(out, indent, how + " JOIN:");
      // Each side's keys stand above that side's plan. The suffix and allow_equal are not printed,
      // so joins that differ only in those read the same.
      line(out, indent, "LEFT PLAN ON: " + exprs_text(n.keys));
      child(0, 2);
      line(out, indent, "RIGHT PLAN ON: " + exprs_text(n.right_keys));
      child(1, 2);
      line(out, indent, "END " + how + " JOIN");
      return;
    }
    case PlanKind::Concat:
      line(out, indent, "UNION");
      for (size_t i = 0; i < n.inputs.size(); ++i) {
        line(out, indent + 2, "PLAN " + std::to_string(i) + ":");
        // Four spaces put the input two deeper than its own "PLAN i:" line.
        child(i, 4);
      }
      line(out, indent, "END UNION");
      return;
    default:
      line(out, indent, plan_step_text(n));
      child(0, 2);
      return;
  }
}

}  // namespace

// Gives one step's text without its inputs or a line break; describe_into adds both.
std::string plan_step_text(const PlanNode& n) {
  switch (n.kind) {
    // exprs[0] may only be read when a predicate is there; a node without one prints "?".
    case PlanKind::Filter: return "FILTER " + (n.exprs.empty() ? std::string("?") : n.exprs[0].to_string()) + " FROM";
    case PlanKind::Select: return "SELECT " + exprs_text(n.exprs) + " FROM";
    case PlanKind::WithColumns: return "WITH_COLUMNS " + exprs_text(n.exprs) + " FROM";
    case PlanKind::GroupBy:
      return std::string(n.maintain_order ? "AGGREGATE[maintain_order: true] " : "AGGREGATE ") + exprs_text(n.exprs) +
             " BY " + exprs_text(n.keys) + " FROM";
    case PlanKind::Sort: {
      std::string flags = "[";
      // One flag is printed per entry of `descending`, whatever the number of sort expressions;
      // the closing bracket is added in the return below.
      for (size_t i = 0; i < n.descending.size(); ++i) flags += std::string(i ? ", " : "") + (n.descending[i] ? "true" : "false");
      return "SORT BY " + exprs_text(n.exprs) + " descending: " + flags + "] nulls_last: " +
             (n.nulls_last ? "true" : "false");
    }
    // A negative offset is printed as stored, not resolved: slice(-3, nullopt) gives
    // "SLICE[offset: -3, len: all]".
    case PlanKind::Slice:
      return "SLICE[offset: " + std::to_string(n.offset) + ", len: " +
             (n.length ? std::to_string(*n.length) : std::string("all")) + "]";
    case PlanKind::Distinct: return "UNIQUE BY " + (n.names.empty() ? std::string("all") : names_text(n.names));
    case PlanKind::Drop: return "DROP " + names_text(n.names);
    case PlanKind::Rename: {
      std::string pairs = "[";
      // Pairs the old and new names by position and stops at the shorter list.
      for (size_t i = 0; i < n.names.size() && i < n.new_names.size(); ++i)
        pairs += std::string(i ? ", " : "") + "\"" + n.names[i] + "\" -> \"" + n.new_names[i] + "\"";
      return "RENAME " + pairs + "]";
    }
    // These kinds are listed instead of using a default, so a compiler that checks switches over
    // enums can point out a newly added kind.
    case PlanKind::DataFrameScan:
    case PlanKind::FileScan:
    case PlanKind::Join:
    case PlanKind::Concat: break;
  }
  return plan_kind_name(n.kind);
}

// The enum value indexes the table, so the names must stay in PlanKind's order: Filter is 2 and
// takes kNames[2]. A kind inserted in the enum needs its name at the same place.
const char* plan_kind_name(PlanKind kind) {
  static constexpr const char* kNames[] = {"DataFrameScan", "FileScan", "Filter", "Select", "WithColumns",
                                           "GroupBy",       "Sort",     "Slice",  "Join",   "Distinct",
                                           "Drop",          "Rename",   "Concat"};
  auto i = static_cast<size_t>(kind);
  // A value past the table falls back to the first name instead of reading out of bounds.
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "DataFrameScan";
}

const char* file_format_name(FileFormat format) {
  switch (format) {
    case FileFormat::Parquet: return "Parquet";
    case FileFormat::Ipc: return "IPC";
    case FileFormat::Csv: return "CSV";
    case FileFormat::Json: return "JSON";
  }
  // Reached only by a value that is none of the enumerators.
  return "Parquet";
}

const char* join_how_name(JoinHow how) {
  switch (how) {
    case JoinHow::Inner: return "INNER";
    case JoinHow::Left: return "LEFT";
    case JoinHow::Full: return "FULL";
    case JoinHow::Semi: return "SEMI";
    case JoinHow::Anti: return "ANTI";
    case JoinHow::Cross: return "CROSS";
    case JoinHow::AsOf: return "ASOF";
  }
  return "INNER";
}

// A default PlanNode is already a DataFrameScan over a default table. Giving the frame a real node
// keeps node(), which dereferences without a check, valid.
LazyFrame::LazyFrame() : node_(make(PlanNode{})) {}

PlanKind LazyFrame::kind() const { return node_->kind; }

LazyFrame LazyFrame::scan(DataFrame df) {
  PlanNode n;
  n.kind = PlanKind::DataFrameScan;
  n.df = std::move(df);
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::scan_files(FileFormat format, std::vector<std::string> paths) {
  PlanNode n;
  n.kind = PlanKind::FileScan;
  n.format = format;
  n.paths = std::move(paths);
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::filter(Expr predicate) const {
  PlanNode n = on_top_of(PlanKind::Filter, *this);
  n.exprs.push_back(std::move(predicate));
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::select(std::vector<Expr> exprs) const {
  PlanNode n = on_top_of(PlanKind::Select, *this);
  n.exprs = std::move(exprs);
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::with_columns(std::vector<Expr> exprs) const {
  PlanNode n = on_top_of(PlanKind::WithColumns, *this);
  n.exprs = std::move(exprs);
  return LazyFrame(make(std::move(n)));
}

// The aggregations go in `exprs` and the grouping expressions in `keys`, the field a join uses for
// its left keys.
LazyFrame LazyFrame::group_by(std::vector<Expr> keys, std::vector<Expr> aggs, bool maintain_order) const {
  PlanNode n = on_top_of(PlanKind::GroupBy, *this);
  n.keys = std::move(keys);
  n.exprs = std::move(aggs);
  n.maintain_order = maintain_order;
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::sort(std::vector<Expr> by, std::vector<bool> descending, bool nulls_last) const {
  PlanNode n = on_top_of(PlanKind::Sort, *this);
  n.exprs = std::move(by);
  n.descending = std::move(descending);
  n.nulls_last = nulls_last;
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::slice(int64_t offset, std::optional<int64_t> length) const {
  PlanNode n = on_top_of(PlanKind::Slice, *this);
  n.offset = offset;
  n.length = length;
  return LazyFrame(make(std::move(n)));
}

// The right plan is appended after on_top_of has placed the left one, which makes it inputs[1];
// describe_into depends on that order.
LazyFrame LazyFrame::join(LazyFrame right, std::vector<Expr> left_on, std::vector<Expr> right_on, JoinHow how,
                          std::string suffix) const {
  PlanNode n = on_top_of(PlanKind::Join, *this);
  n.inputs.push_back(std::move(right));
  n.keys = std::move(left_on);
  n.right_keys = std::move(right_on);
  n.how = how;
  n.suffix = std::move(suffix);
  return LazyFrame(make(std::move(n)));
}

// Fills the same fields as join and also sets allow_equal. With allow_equal true it records the
// same node as join with JoinHow::AsOf, where the field keeps its default.
LazyFrame LazyFrame::join_asof(LazyFrame right, std::vector<Expr> left_on, std::vector<Expr> right_on,
                               bool allow_equal, std::string suffix) const {
  PlanNode n = on_top_of(PlanKind::Join, *this);
  n.inputs.push_back(std::move(right));
  n.keys = std::move(left_on);
  n.right_keys = std::move(right_on);
  n.how = JoinHow::AsOf;
  n.allow_equal = allow_equal;
  n.suffix = std::move(suffix);
  return LazyFrame(make(std::move(n)));
}

// An empty subset stands for all columns, and plan_step_text prints it so.
LazyFrame LazyFrame::distinct(std::vector<std::string> subset) const {
  PlanNode n = on_top_of(PlanKind::Distinct, *this);
  n.names = std::move(subset);
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::drop(std::vector<std::string> names) const {
  PlanNode n = on_top_of(PlanKind::Drop, *this);
  n.names = std::move(names);
  return LazyFrame(make(std::move(n)));
}

LazyFrame LazyFrame::rename(std::vector<std::string> from, std::vector<std::string> to) const {
  PlanNode n = on_top_of(PlanKind::Rename, *this);
  n.names = std::move(from);
  n.new_names = std::move(to);
  return LazyFrame(make(std::move(n)));
}

// Has no receiver, so the inputs are stored just as given; an empty list is accepted and prints as
// a bare UNION and END UNION.
LazyFrame LazyFrame::concat(std::vector<LazyFrame> inputs) {
  PlanNode n;
  n.kind = PlanKind::Concat;
  n.inputs = std::move(inputs);
  return LazyFrame(make(std::move(n)));
}

Result<std::string> LazyFrame::describe() const {
  std::string out;
  describe_into(*this, 0, out);
  // Every printed line ends in a newline; the last one is dropped so the caller gets text without
  // a trailing break.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace brumo::frame
