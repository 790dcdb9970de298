// BrumoErr: the one error type of the engine. Its message (its display
// text) is exactly what Python sees as the exception message and what IPC
// peers receive in error replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace arrow {
class DataType;
}

namespace brumo {

// Declaration order is part of the contract: callers and the binding
// select behaviour by variant.
enum class ErrKind : uint8_t {
  Err,
  EvalErr,
  RaiseErr,
  InvalidHandleErr,
  HandleOutOfRangeErr,
  ParserErr,
  MismatchedTypeErr,
  UnsupportedUnaryOpErr,
  UnsupportedBinaryOpErr,
  UnsupportedQueryValueTypeErr,
  UnsupportedQueryUnaryOpErr,
  UnsupportedQueryBinaryOpErr,
  NotSupportedSeriesTypeErr,
  NotAbleToDeserializeErr,
  NotSeriesErr,
  NotYetImplemented,
  MismatchedArgNumErr,
  MismatchedArgNumFnErr,
  MismatchedArgTypeErr,
  NameErr,
  MismatchedLengthErr,
  ForbiddenKeywordErr,
  OsErr,
  ReadLockErr,
  WriteLockErr,
  NotAbleToSerializeErr,
  NotSupportedKTypeErr,
  NotSupportedKListErr,
  NotSupportedKNestedListErr,
  NotSupportedKMixedListErr,
  DeserializationErr,
  NotSupportedKOperatorErr,
  ServerErr,
  OverLengthErr,
  NotSupportedNestedListTypeErr,
  MissingParCondErr,
};

inline constexpr int kErrKindCount = 36;

// The variant's own name ("EvalErr", ...), for debug texts and tests.
const char* err_kind_name(ErrKind kind);

using DataTypePtr = std::shared_ptr<arrow::DataType>;

// The kind and payload live behind one shared, immutable heap block, so an
// error is one pointer wide and a Result<T> stays close to sizeof(T); only
// failures allocate. A default-constructed error (plain `Err`, empty text)
// has no block at all.
class BrumoErr {
 public:
  // A plain `Err` with an empty text.
  BrumoErr() = default;
  BrumoErr(const BrumoErr& other) noexcept : p_(other.p_) { retain(); }
  BrumoErr(BrumoErr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  BrumoErr& operator=(const BrumoErr& other) noexcept {
    BrumoErr copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  BrumoErr& operator=(BrumoErr&& other) noexcept {
    BrumoErr taken(std::move(other));
    std::swap(p_, taken.p_);
    return *this;
  }
  ~BrumoErr() { release(); }

  // One named constructor per variant, payload fields in declaration order.
  static BrumoErr Err(std::string text);
  static BrumoErr EvalErr(std::string text);
  static BrumoErr RaiseErr(std::string text);
  static BrumoErr InvalidHandleErr(int64_t handle);
  static BrumoErr HandleOutOfRangeErr(int64_t handle, uint64_t limit);
  static BrumoErr ParserErr(std::string text);
  static BrumoErr MismatchedTypeErr(std::string expected, std::string actual);
  static BrumoErr UnsupportedUnaryOpErr(std::string op, std::string type);
  static BrumoErr UnsupportedBinaryOpErr(std::string op, std::string left, std::string right);
  static BrumoErr UnsupportedQueryValueTypeErr(std::string type);
  static BrumoErr UnsupportedQueryUnaryOpErr(std::string op);
  static BrumoErr UnsupportedQueryBinaryOpErr(std::string op);
  static BrumoErr NotSupportedSeriesTypeErr(DataTypePtr type);
  static BrumoErr NotAbleToDeserializeErr(uint8_t type_code);
  static BrumoErr NotSeriesErr();
  static BrumoErr NotYetImplemented(std::string text);
  static BrumoErr MismatchedArgNumErr(uint64_t expected, uint64_t given);
  static BrumoErr MismatchedArgNumFnErr(uint64_t expected, uint64_t given);
  static BrumoErr MismatchedArgTypeErr(std::string expected, uint64_t position, std::string actual);
  static BrumoErr NameErr(std::string name);
  static BrumoErr MismatchedLengthErr(uint64_t first, uint64_t second);
  static BrumoErr ForbiddenKeywordErr(std::string keyword);
  static BrumoErr OsErr(std::string text);
  static BrumoErr ReadLockErr(std::string text);
  static BrumoErr WriteLockErr(std::string text);
  static BrumoErr NotAbleToSerializeErr(std::string text);
  static BrumoErr NotSupportedKTypeErr(uint8_t q_type);
  static BrumoErr NotSupportedKListErr(uint8_t q_type);
  static BrumoErr NotSupportedKNestedListErr(uint8_t q_type);
  static BrumoErr NotSupportedKMixedListErr(uint8_t expected, uint8_t actual);
  static BrumoErr DeserializationErr(std::string text);
  static BrumoErr NotSupportedKOperatorErr(uint8_t q_value);
  static BrumoErr ServerErr(std::string text);
  static BrumoErr OverLengthErr();
  static BrumoErr NotSupportedNestedListTypeErr(DataTypePtr type);
  static BrumoErr MissingParCondErr(std::string column);

  ErrKind kind() const { return payload().kind; }
  bool is(ErrKind kind) const { return payload().kind == kind; }

  // Payload fields, by position among fields of the same sort. A variant
  // that has no such field reads as empty/zero.
  const std::string& text(int i = 0) const { return payload().texts[i]; }
  uint64_t number(int i = 0) const { return payload().numbers[i]; }  // sizes, handles (two's complement), bytes
  int64_t handle() const { return static_cast<int64_t>(payload().numbers[0]); }
  const DataTypePtr& data_type() const { return payload().type; }

  // The display text: the variant's template filled with its payload.
  std::string message() const;

  // Structural equality of kind and payload (element types by Arrow's
  // type equality); used by tests and by callers that compare errors.
  bool operator==(const BrumoErr& other) const;

 private:
  struct Payload {
    ErrKind kind = ErrKind::Err;
    std::string texts[3];
    uint64_t numbers[2] = {0, 0};
    DataTypePtr type;
    // Copies of an error share the block; it is never changed once shared.
    mutable std::atomic<uint32_t> refs{1};
  };

  explicit BrumoErr(ErrKind kind) : p_(new Payload) { p_->kind = kind; }

  // The block of a default-constructed error.
  static const Payload& empty_payload();
  const Payload& payload() const { return p_ ? *p_ : empty_payload(); }

  void retain() const {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }

  // Only the named constructors write through it, before the error is shared.
  Payload* p_ = nullptr;
};

static_assert(sizeof(BrumoErr) == sizeof(void*));

// The quoted form of a server error text: double quotes around it, with
// quotes, backslashes and control characters escaped.
std::string quote_server_text(const std::string& text);

// Name of the columnar engine as it appears in user-facing messages.
inline constexpr const char* kColumnarEngineName = "arrow";

}  // namespace brumo
