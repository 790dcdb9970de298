// OmbraObj: the one value type of the language. A tagged union of 27
// variants whose numbering is fixed (the system tests kinds by ranges of
// it). Atoms and small containers are plain data; series, tables,
// expressions and plans share their Arrow data by reference count; function
// values, boxed return values and partitioned tables are shared immutable
// objects, which also breaks the type cycle value -> function -> node ->
// value.
#pragma once

#include <arrow/type_fwd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/sole_owner.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"
#include "frame/expr/lazy_frame.h"
#include "value/matrix.h"
#include "value/ordered_map.h"
#include "value/partitioned_df.h"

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

// Arguments of a call, in parameter order.
using Args = std::span<const OmbraObj>;

namespace value_detail {

// Variants whose payload is a trivially copyable word (or nothing): copying,
// moving and destroying them is a tag check and one 8-byte copy.
inline constexpr uint32_t kPlainKinds =
    ((1u << (static_cast<unsigned>(Kind::F64) + 1)) - 1) | (1u << static_cast<unsigned>(Kind::Null)) |
    (1u << static_cast<unsigned>(Kind::DelayedArg));

constexpr bool is_plain(Kind k) { return ((kPlainKinds >> static_cast<unsigned>(k)) & 1u) != 0; }

// Lists and dictionaries are held through a shared pointer: copying such a
// value (reading a variable, passing an argument, returning) shares the
// items, and a change first makes a private copy when they are shared
// (copy on write), so value semantics hold and a value built up in a loop
// is never copied whole on every pass.
constexpr bool is_shared(Kind k) { return k == Kind::MixedList || k == Kind::Dict; }

template <Kind K>
struct StoredOf {
  using type = Payload<K>;
};
template <>
struct StoredOf<Kind::MixedList> {
  using type = std::shared_ptr<MixedList>;
};
template <>
struct StoredOf<Kind::Dict> {
  using type = std::shared_ptr<Dict>;
};
template <Kind K>
using Stored = typename StoredOf<K>::type;

template <size_t... I>
constexpr size_t max_payload_size(std::index_sequence<I...>) {
  return std::max({sizeof(Stored<static_cast<Kind>(I)>)...});
}
template <size_t... I>
constexpr size_t max_payload_align(std::index_sequence<I...>) {
  return std::max({alignof(Stored<static_cast<Kind>(I)>)...});
}

// The shared items made private to p, for a change: a fresh copy when
// others hold them too, an empty value for a moved-from pointer.
template <class T>
[[gnu::noinline]] T* unshare(std::shared_ptr<T>& p) {
  // A sole owner: what another thread read before letting go happens
  // before the change made here.
  if (!p)
    p = std::make_shared<T>();
  else if (!sole_owner(p))
    p = std::make_shared<T>(std::as_const(*p));
  return p.get();
}

// The empty items a moved-from list or dictionary reads as.
template <class T>
[[gnu::noinline, gnu::cold]] const T* empty_items() {
  static const T* kEmpty = new T();  // never destroyed: read by engine threads at exit
  return kEmpty;
}

// Inline: every read of a list's or a dictionary's items goes through it.
template <class T>
[[gnu::always_inline]] inline const T* shared_items(const std::shared_ptr<T>& p) {
  if (p) [[likely]] return p.get();
  return empty_items<T>();
}

}  // namespace value_detail

class OmbraObj {
 public:
  // Null.
  OmbraObj() noexcept : kind_(Kind::Null) { std::memset(bytes_, 0, kWordSize); }

  // A hand-rolled tagged union: the plain variants (see kPlainKinds) are
  // copied, moved and destroyed inline with one branch on the tag; the
  // others go through out-of-line per-kind tables. A moved-from value keeps
  // its variant with a moved-from payload, as std::variant would.
  [[gnu::always_inline]] OmbraObj(const OmbraObj& other) : kind_(other.kind_) {
    if (value_detail::is_plain(kind_))
      copy_word(other);
    else if (kind_ == Kind::MixedList)
      ::new (static_cast<void*>(bytes_)) ListRef(other.list_ref());
    else
      copy_boxed(other);
  }
  [[gnu::always_inline]] OmbraObj(OmbraObj&& other) noexcept : kind_(other.kind_) {
    if (value_detail::is_plain(kind_))
      copy_word(other);
    else if (kind_ == Kind::MixedList)
      ::new (static_cast<void*>(bytes_)) ListRef(std::move(other.list_ref()));
    else
      move_boxed(other);
  }
  [[gnu::always_inline]] OmbraObj& operator=(const OmbraObj& other) {
    if (value_detail::is_plain(other.kind_)) {
      assign_plain(other);
    } else if (this != &other) {
      assign_boxed(other);
    }
    return *this;
  }
  [[gnu::always_inline]] OmbraObj& operator=(OmbraObj&& other) noexcept {
    if (value_detail::is_plain(other.kind_)) {
      assign_plain(other);
    } else if (this != &other) {
      move_assign_boxed(other);
    }
    return *this;
  }
  [[gnu::always_inline]] ~OmbraObj() {
    // A list moved from (as values passed along leave behind) holds nothing.
    if (!value_detail::is_plain(kind_) && !(kind_ == Kind::MixedList && !list_ref())) destroy_boxed();
  }

  template <Kind K>
  static OmbraObj make(Payload<K> payload) {
    OmbraObj obj;
    if constexpr (value_detail::is_shared(K))
      ::new (static_cast<void*>(obj.bytes_))
          value_detail::Stored<K>(std::make_shared<Payload<K>>(std::move(payload)));
    else
      ::new (static_cast<void*>(obj.bytes_)) Payload<K>(std::move(payload));
    obj.kind_ = K;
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

  Kind kind() const { return kind_; }

  // A plain variant's kind and payload word, for the evaluator's paths
  // that move numbers around without the union's general checks. Passed
  // and returned by value (in registers); a kind of kNoPlain says there is
  // no value.
  struct Plain {
    Kind kind;
    uint64_t word;
    bool ok() const { return kind != kNoPlain; }
  };
  static constexpr Kind kNoPlain = static_cast<Kind>(0xff);
  static constexpr Plain no_plain() { return Plain{kNoPlain, 0}; }

  // The value as a Plain, or no_plain() when it is not a plain variant.
  [[gnu::always_inline]] Plain plain() const {
    if (!value_detail::is_plain(kind_)) return no_plain();
    uint64_t word;
    std::memcpy(&word, bytes_, kWordSize);
    return Plain{kind_, word};
  }
  // The kind and first word as they are, for a reader that tests the kind
  // itself: the word means nothing for a kind that is not plain.
  [[gnu::always_inline]] Plain raw_plain() const {
    uint64_t word;
    std::memcpy(&word, bytes_, kWordSize);
    return Plain{kind_, word};
  }
  [[gnu::always_inline]] static OmbraObj from_plain(Plain p) {
    OmbraObj obj;
    std::memcpy(obj.bytes_, &p.word, kWordSize);
    obj.kind_ = p.kind;
    return obj;
  }
  [[gnu::always_inline]] void assign(Plain p) {
    if (!value_detail::is_plain(kind_)) destroy_boxed();
    std::memcpy(bytes_, &p.word, kWordSize);
    kind_ = p.kind;
  }

  int index() const { return static_cast<int>(kind_); }
  bool is(Kind k) const { return kind_ == k; }
  bool is_atom() const { return kind_ <= Kind::Symbol; }
  bool is_int_like() const { return kind_ <= Kind::Duration; }
  bool is_numeric() const { return kind_ <= Kind::F64; }
  bool is_null() const { return is(Kind::Null); }
  bool is_delayed_arg() const { return is(Kind::DelayedArg); }

  // Payload access for a kind the caller has tested; another kind throws
  // std::bad_variant_access rather than reading the wrong payload. The
  // non-const forms of a list or dictionary make its items private to this
  // value first (see value_detail::is_shared), so a reference taken from
  // them is not to be held across a copy of this value.
  template <Kind K>
  Payload<K>& get() {
    if (kind_ != K) [[unlikely]] throw std::bad_variant_access();
    return *slot<K>();
  }
  template <Kind K>
  const Payload<K>& get() const {
    if (kind_ != K) [[unlikely]] throw std::bad_variant_access();
    return *slot<K>();
  }
  // The payload, or nullptr for another variant.
  template <Kind K>
  Payload<K>* get_if() {
    return kind_ == K ? slot<K>() : nullptr;
  }
  template <Kind K>
  const Payload<K>* get_if() const {
    return kind_ == K ? slot<K>() : nullptr;
  }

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
  // Takes a plain value. Reads it first: `other` may live inside the payload
  // destroyed here.
  [[gnu::always_inline]] void assign_plain(const OmbraObj& other) noexcept {
    unsigned char word[kWordSize];
    std::memcpy(word, other.bytes_, kWordSize);
    const Kind kind = other.kind_;
    if (!value_detail::is_plain(kind_)) destroy_boxed();
    std::memcpy(bytes_, word, kWordSize);
    kind_ = kind;
  }

  static constexpr size_t kStorageSize =
      value_detail::max_payload_size(std::make_index_sequence<kKindCount>{});
  static constexpr size_t kStorageAlign =
      value_detail::max_payload_align(std::make_index_sequence<kKindCount>{});
  static constexpr size_t kWordSize = 8;
  static_assert(kStorageSize >= kWordSize);

  template <Kind K>
  Payload<K>* slot() {
    if constexpr (value_detail::is_shared(K))
      return value_detail::unshare(*std::launder(reinterpret_cast<value_detail::Stored<K>*>(bytes_)));
    else
      return std::launder(reinterpret_cast<Payload<K>*>(bytes_));
  }
  template <Kind K>
  const Payload<K>* slot() const {
    if constexpr (value_detail::is_shared(K))
      return value_detail::shared_items(*std::launder(reinterpret_cast<const value_detail::Stored<K>*>(bytes_)));
    else
      return std::launder(reinterpret_cast<const Payload<K>*>(bytes_));
  }

  using ListRef = value_detail::Stored<Kind::MixedList>;
  ListRef& list_ref() { return *std::launder(reinterpret_cast<ListRef*>(bytes_)); }
  const ListRef& list_ref() const { return *std::launder(reinterpret_cast<const ListRef*>(bytes_)); }

  // Frees a list or dictionary whose items may nest many levels deep, in a loop.
  void destroy_container() noexcept;

  // Non-plain variants (value/ombra_obj_storage.cpp). kind_ is set by the
  // caller for the constructors and by the assignments themselves.
  void copy_boxed(const OmbraObj& other);
  void move_boxed(OmbraObj& other) noexcept;
  void assign_boxed(const OmbraObj& other);
  void move_assign_boxed(OmbraObj& other) noexcept;
  void destroy_boxed() noexcept;

  // The plain variants' payloads fit in the first kWordSize bytes, which are
  // always initialised for them (zeroed, then the payload written).
  void copy_word(const OmbraObj& other) { std::memcpy(bytes_, other.bytes_, kWordSize); }

  alignas(kStorageAlign) unsigned char bytes_[kStorageSize];
  Kind kind_;
};

// The signed 16-bit type code of a value, and of a series' element type.
int16_t type_code(const OmbraObj& value);
int16_t series_type_code(const arrow::DataType& type);

// The type name used in every error text, and a series' by element type.
std::string type_name(const OmbraObj& value);
std::string series_type_name(const arrow::DataType& type);

}  // namespace brumo
