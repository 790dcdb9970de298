// The column functions that carry the language's own series functions into
// query expressions: the expression holds a shared, stateless object and
// its input expressions; evaluation calls the object with the evaluated
// input columns.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"

namespace brumo {

// The common part: the declared output field is the first input's field,
// and any two objects of one type are interchangeable.
class FirstFieldColumnFn : public frame::ColumnFn {
 public:
  // The field of the column the function will produce, known before
  // running: a copy of the first input's field.
  Result<std::shared_ptr<arrow::Field>> output_field(const std::vector<std::shared_ptr<arrow::Field>>& fields) const;
};

// xbar_series over (values, bar size).
class XbarUdf final : public FirstFieldColumnFn {
 public:
  std::string name() const override { return "xbar"; }
  Result<frame::Series> apply(const std::vector<frame::Series>& inputs) const override;
  bool equals(const frame::ColumnFn& other) const override;
};

// Zone conversion over (timestamps, source zone, target zone); built by
// tz, utc and local.
class TzUdf final : public FirstFieldColumnFn {
 public:
  std::string name() const override { return "tz"; }
  Result<frame::Series> apply(const std::vector<frame::Series>& inputs) const override;
  bool equals(const frame::ColumnFn& other) const override;
};

// Zone labelling over (timestamps, zone); built by setz.
class SetzUdf final : public FirstFieldColumnFn {
 public:
  std::string name() const override { return "setz"; }
  Result<frame::Series> apply(const std::vector<frame::Series>& inputs) const override;
  bool equals(const frame::ColumnFn& other) const override;
};

// The expressions that apply them: the first input is the column the
// function is applied to, the others its further arguments, in order.
frame::Expr xbar_expr(frame::Expr values, frame::Expr bar);
frame::Expr tz_expr(frame::Expr timestamps, frame::Expr from_zone, frame::Expr to_zone);
frame::Expr setz_expr(frame::Expr timestamps, frame::Expr zone);

}  // namespace brumo
