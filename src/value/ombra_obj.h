// OmbraObj: the one value type of the language. A tagged union of 27
// variants whose numbering is fixed (the system tests kinds by ranges of
// it). Atoms and small containers are plain data; series, tables,
// expressions and plans share their Arrow data by reference count; function
// values, boxed return values and partitioned tables are shared immutable
// objects, which also breaks the type cycle value -> function -> node ->
// value.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/dataframe.h"
#include "frame/expr.h"
#include "frame/lazy_frame.h"
#include "frame/series.h"
#include "value/matrix.h"
#include "value/ordered_map.h"
#include "value/partitioned_df.h"
#include "value/result.h"

namespace brumo {

class Func;
class OmbraObj;

enum class Kind : uint8_t {
  Boolean,       // 0
  U8,            // 1
  I16,           // 2
  I32,           // 3
  I64,           // 4
  Date,          // 5  days since 1970-01-01
  Time,          // 6  ns since midnight
  Datetime,      // 7  ms since the epoch
  Timestamp,     // 8  ns since the epoch
  Duration,      // 9  ns
  F32,           // 10
  F64,           // 11
  String,        // 12
  Symbol,        // 13
  Expr,          // 14
  Null,          // 15
  Series,        // 16
  Matrix,        // 17
  MixedList,     // 18
  Dict,          // 19
  DataFrame,     // 20
  LazyFrame,     // 21
  Fn,            // 22
  Err,           // 23
  Return,        // 24
  DelayedArg,    // 25
  ParDataFrame,  // 26
};

inline constexpr int kKindCount = 27;

// The variant's own name ("I64", "MixedList", ...), used by debug texts.
const char* kind_name(Kind kind);

using Dict = OrderedMap<OmbraObj>;
using MixedList = std::vector<OmbraObj>;
using FuncRef = std::shared_ptr<const Func>;
using ParDfRef = std::shared_ptr<const PartitionedDataFrame>;
using DataTypePtr = std::shared_ptr<arrow::DataType>;

// The payload type of each variant.
template <Kind K> struct PayloadOf;
template <> struct PayloadOf<Kind::Boolean> { using type = bool; };
template <> struct PayloadOf<Kind::U8> { using type = uint8_t; };
template <> struct PayloadOf<Kind::I16> { using type = int16_t; };
template <> struct PayloadOf<Kind::I32> { using type = int32_t; };
template <> struct PayloadOf<Kind::I64> { using type = int64_t; };
template <> struct PayloadOf<Kind::Date> { using type = int32_t; };
template <> struct PayloadOf<Kind::Time> { using type = int64_t; };
template <> struct PayloadOf<Kind::Datetime> { using type = int64_t; };
template <> struct PayloadOf<Kind::Timestamp> { using type = int64_t; };
template <> struct PayloadOf<Kind::Duration> { using type = int64_t; };
template <> struct PayloadOf<Kind::F32> { using type = float; };
template <> struct PayloadOf<Kind::F64> { using type = double; };
template <> struct PayloadOf<Kind::String> { using type = std::string; };
template <> struct PayloadOf<Kind::Symbol> { using type = std::string; };
template <> struct PayloadOf<Kind::Expr> { using type = frame::Expr; };
template <> struct PayloadOf<Kind::Null> { using type = std::monostate; };
template <> struct PayloadOf<Kind::Series> { using type = frame::Series; };
template <> struct PayloadOf<Kind::Matrix> { using type = Matrix; };
template <> struct PayloadOf<Kind::MixedList> { using type = MixedList; };
template <> struct PayloadOf<Kind::Dict> { using type = Dict; };
template <> struct PayloadOf<Kind::DataFrame> { using type = frame::DataFrame; };
template <> struct PayloadOf<Kind::LazyFrame> { using type = frame::LazyFrame; };
template <> struct PayloadOf<Kind::Fn> { using type = FuncRef; };
template <> struct PayloadOf<Kind::Err> { using type = std::string; };
template <> struct PayloadOf<Kind::Return> { using type = std::shared_ptr<const OmbraObj>; };
template <> struct PayloadOf<Kind::DelayedArg> { using type = std::monostate; };
template <> struct PayloadOf<Kind::ParDataFrame> { using type = ParDfRef; };

template <Kind K>
using Payload = typename PayloadOf<K>::type;

// A payload tagged with its variant, so that variants sharing a payload
// type (I64, Time, Datetime, ...) stay distinct alternatives.
template <Kind K>
struct Tagged {
  Payload<K> value;
};

// Arguments of a call, in parameter order.
using Args = std::span<const OmbraObj>;

class OmbraObj {
 public:
  using Variant =
      std::variant<Tagged<Kind::Boolean>, Tagged<Kind::U8>, Tagged<Kind::I16>, Tagged<Kind::I32>,
                   Tagged<Kind::I64>, Tagged<Kind::Date>, Tagged<Kind::Time>, Tagged<Kind::Datetime>,
                   Tagged<Kind::Timestamp>, Tagged<Kind::Duration>, Tagged<Kind::F32>, Tagged<Kind::F64>,
                   Tagged<Kind::String>, Tagged<Kind::Symbol>, Tagged<Kind::Expr>, Tagged<Kind::Null>,
                   Tagged<Kind::Series>, Tagged<Kind::Matrix>, Tagged<Kind::MixedList>, Tagged<Kind::Dict>,
                   Tagged<Kind::DataFrame>, Tagged<Kind::LazyFrame>, Tagged<Kind::Fn>, Tagged<Kind::Err>,
                   Tagged<Kind::Return>, Tagged<Kind::DelayedArg>, Tagged<Kind::ParDataFrame>>;

  // Null.
  OmbraObj() : v_(std::in_place_index<static_cast<size_t>(Kind::Null)>) {}

  template <Kind K>
  static OmbraObj make(Payload<K> payload) {
    OmbraObj obj;
    obj.v_.template emplace<static_cast<size_t>(K)>(Tagged<K>{std::move(payload)});
    return obj;
  }

  // Constructors by variant.
  static OmbraObj boolean(bool b) { return make<Kind::Boolean>(b); }
  static OmbraObj u8(uint8_t n) { return make<Kind::U8>(n); }
  static OmbraObj i16(int16_t n) { return make<Kind::I16>(n); }
  static OmbraObj i32(int32_t n) { return make<Kind::I32>(n); }
  static OmbraObj i64(int64_t n) { return make<Kind::I64>(n); }
  static OmbraObj date(int32_t days) { return make<Kind::Date>(days); }
  static OmbraObj time(int64_t ns) { return make<Kind::Time>(ns); }
  static OmbraObj datetime(int64_t ms) { return make<Kind::Datetime>(ms); }
  static OmbraObj timestamp(int64_t ns) { return make<Kind::Timestamp>(ns); }
  static OmbraObj duration(int64_t ns) { return make<Kind::Duration>(ns); }
  static OmbraObj f32(float x) { return make<Kind::F32>(x); }
  static OmbraObj f64(double x) { return make<Kind::F64>(x); }
  static OmbraObj string(std::string s) { return make<Kind::String>(std::move(s)); }
  static OmbraObj symbol(std::string s) { return make<Kind::Symbol>(std::move(s)); }
  static OmbraObj expr(frame::Expr e) { return make<Kind::Expr>(std::move(e)); }
  static OmbraObj null() { return OmbraObj(); }
  static OmbraObj series(frame::Series s) { return make<Kind::Series>(std::move(s)); }
  static OmbraObj matrix(Matrix m) { return make<Kind::Matrix>(std::move(m)); }
  static OmbraObj list(MixedList items) { return make<Kind::MixedList>(std::move(items)); }
  static OmbraObj dict(Dict d) { return make<Kind::Dict>(std::move(d)); }
  static OmbraObj data_frame(frame::DataFrame df) { return make<Kind::DataFrame>(std::move(df)); }
  static OmbraObj lazy_frame(frame::LazyFrame lf) { return make<Kind::LazyFrame>(std::move(lf)); }
  static OmbraObj fn(FuncRef f) { return make<Kind::Fn>(std::move(f)); }
  static OmbraObj fn(Func f);
  static OmbraObj err(std::string text) { return make<Kind::Err>(std::move(text)); }
  static OmbraObj ret(OmbraObj value);
  static OmbraObj delayed_arg() { return make<Kind::DelayedArg>(std::monostate{}); }
  static OmbraObj par_df(ParDfRef table) { return make<Kind::ParDataFrame>(std::move(table)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  int index() const { return static_cast<int>(v_.index()); }
  bool is(Kind k) const { return kind() == k; }
  bool is_atom() const { return v_.index() <= static_cast<size_t>(Kind::Symbol); }
  bool is_int_like() const { return v_.index() <= static_cast<size_t>(Kind::Duration); }
  bool is_numeric() const { return v_.index() <= static_cast<size_t>(Kind::F64); }
  bool is_null() const { return is(Kind::Null); }
  bool is_delayed_arg() const { return is(Kind::DelayedArg); }

  // Unchecked payload access: the caller has tested the kind.
  template <Kind K>
  Payload<K>& get() { return std::get<static_cast<size_t>(K)>(v_).value; }
  template <Kind K>
  const Payload<K>& get() const { return std::get<static_cast<size_t>(K)>(v_).value; }
  // The payload, or nullptr for another variant.
  template <Kind K>
  Payload<K>* get_if() {
    auto* t = std::get_if<static_cast<size_t>(K)>(&v_);
    return t ? &t->value : nullptr;
  }
  template <Kind K>
  const Payload<K>* get_if() const {
    auto* t = std::get_if<static_cast<size_t>(K)>(&v_);
    return t ? &t->value : nullptr;
  }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  // Accessors: the payload of one exact variant, else MismatchedTypeErr
  // with the expected text and this value's type name. They never copy.
  Result<int64_t> as_i64() const;
  Result<int64_t> as_time() const;
  Result<int64_t> as_datetime() const;
  Result<int64_t> as_duration() const;
  Result<const frame::DataFrame*> as_df() const;
  Result<std::string_view> as_sym() const;  // Symbol only; expected text "str"
  Result<std::string_view> as_str() const;  // String or Symbol; expected text "str"
  Result<const Func*> as_fn() const;        // expected text "func"
  Result<const frame::Series*> as_series() const;
  Result<const Dict*> as_dict() const;
  Result<const MixedList*> as_list() const;
  Result<const Matrix*> as_matrix() const;

  // Numeric coercions of atoms.
  Result<int64_t> to_i64() const;  // Boolean .. Duration
  Result<double> to_f64() const;   // Boolean .. F64
  Result<float> to_f32() const;    // Boolean .. F32
  Result<bool> to_bool() const;    // Boolean .. F64; NaN is true

  // Value equality: same variant and equal content (NaN unequal to itself,
  // -0.0 equal to 0.0, dictionaries regardless of order, series and tables
  // by their data ignoring names, a LazyFrame never equal).
  bool eq(const OmbraObj& other) const;
  bool operator==(const OmbraObj& other) const { return eq(other); }

  // Element count: series length, matrix rows, list items, dict entries,
  // table height; 1 for everything else.
  uint64_t len() const;

  // A new atom of the template's variant made from n (low bits for the
  // narrow integers and dates, clamped for Time).
  static Result<OmbraObj> int_atom_like(const OmbraObj& tmpl, int64_t n);

  // The Arrow element type that holds atoms of this kind (null otherwise).
  DataTypePtr atom_dtype() const;

  // One cell of an Arrow array as a value. Datetimes and durations in
  // coarser units are scaled to nanoseconds; a cell whose scaled value does
  // not fit 64 bits is an error. Kinds without an atom give Null.
  static Result<OmbraObj> from_any_value(const arrow::Array& array, int64_t i);
  static Result<OmbraObj> from_any_value(const arrow::ChunkedArray& column, int64_t i);
  static Result<OmbraObj> from_any_value(const arrow::Scalar& cell);

  // ---- Display (defined with the value printer, value/display*.cpp) ----
  std::string fmt() const;
  std::string summary() const;
  std::string fmt_debug() const;

  // ---- Conversions (defined in value/conversions*.cpp) ----
  Result<frame::Series> atom_to_series() const;
  Result<frame::Series> to_series() const;
  Result<frame::Series> into_series() &&;
  Result<frame::Series> into_column() &&;
  Result<frame::DataFrame> into_df() &&;
  Result<MixedList> to_items() const;
  Result<std::vector<std::string_view>> to_str_list() const;
  Result<std::vector<int32_t>> to_par_values() const;
  Result<frame::Expr> to_lit_expr() const;
  Result<std::vector<frame::Expr>> to_exprs() const;

 private:
  Variant v_;
};

// The signed 16-bit type code of a value, and of a series' element type.
int16_t type_code(const OmbraObj& value);
int16_t series_type_code(const arrow::DataType& type);

// The type name used in every error text, and a series' by element type.
std::string type_name(const OmbraObj& value);
std::string series_type_name(const arrow::DataType& type);

}  // namespace brumo
