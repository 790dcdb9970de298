/*
 * Builds the engine's errors and turns them into text. A named constructor allocates a payload
 * block for its kind and puts its arguments into numbered text, number or type slots; message()
 * later reads those slots by position and sets them into the kind's wording, so the two must agree
 * on what each slot holds. The block is filled before the error is returned and only read
 * afterwards, since copies share it. Equality compares the slots, and a server error's text is
 * quoted and escaped on its way into the message.
 */
#include "base/brumo_err.h"

#include <arrow/type.h>

#include <cstdio>
#include <string>
#include <utility>

namespace brumo {
namespace {

// Indexed by the numeric value of ErrKind, so the order must follow the enum's declaration. A new
// kind needs its name at the same position and a larger kErrKindCount; a name missing at the end
// would leave a null pointer in the table.
constexpr const char* kNames[kErrKindCount] = {
    "Err", "EvalErr", "RaiseErr", "InvalidHandleErr", "HandleOutOfRangeErr", "ParserErr",
    "MismatchedTypeErr", "UnsupportedUnaryOpErr", "UnsupportedBinaryOpErr", "UnsupportedQueryValueTypeErr",
    "UnsupportedQueryUnaryOpErr", "UnsupportedQueryBinaryOpErr", "NotSupportedSeriesTypeErr",
    "NotAbleToDeserializeErr", "NotSeriesErr", "NotYetImplemented", "MismatchedArgNumErr",
    "MismatchedArgNumFnErr", "MismatchedArgTypeErr", "NameErr", "MismatchedLengthErr", "ForbiddenKeywordErr",
    "OsErr", "ReadLockErr", "WriteLockErr", "NotAbleToSerializeErr", "NotSupportedKTypeErr",
    "NotSupportedKListErr", "NotSupportedKNestedListErr", "NotSupportedKMixedListErr", "DeserializationErr",
    "NotSupportedKOperatorErr", "ServerErr", "OverLengthErr", "NotSupportedNestedListTypeErr",
    "MissingParCondErr",
};

// A payload may hold a null type, which prints as "null" instead of being dereferenced.
std::string type_text(const DataTypePtr& type) { return type ? type->ToString() : std::string("null"); }

// Fills each "{}" of the template with the next argument.
std::string fill(const char* tmpl, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = tmpl; *p != '\0'; ++p) {
    // Arguments are not scanned again once copied, so a "{}" inside a caller's text stays as it
    // is. Placeholders beyond the last argument are kept literally, and surplus arguments are
    // dropped.
    if (p[0] == '{' && p[1] == '}' && next != args.end()) {
      out += *next++;
      // Steps over the opening brace; the loop's own increment steps over the closing one.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Appends the code point starting at s[i] (valid UTF-8 assumed, invalid
// bytes taken one at a time) and returns its length.
size_t decode_utf8(const std::string& s, size_t i, uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the string counts as a single byte, which keeps the reads
  // below inside the string.
  if (i + n > s.size()) n = 1;
  if (n == 1) {
    cp = b;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte, and each continuation byte adds six more.
  // For E2 82 AC, n is 3 and the mask 0x0F, so cp goes from 0x2 to 0x82 to 0x20AC.
  cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    // Giving up with length 1 lets the caller decode the following bytes afresh, so a valid
    // character right after a broken sequence is still recognised.
    if ((c & 0xC0) != 0x80) {
      cp = b;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

// Characters a debug-quoted string writes as \u{..}: the controls and the
// invisible format characters.
bool needs_unicode_escape(uint32_t cp) {
  // Tab, carriage return, newline and NUL fall in this range too, but quote_server_text gives them
  // their short escapes before asking here. A stray byte from 0x80 to 0x9F also lands here,
  // because decode_utf8 passes it on as its own value.
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return true;
  if (cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x180E) return true;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F))
    return true;
  if (cp == 0xFEFF || (cp >= 0xFFF0 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE0FFF)) return true;
  // decode_utf8 does not reject these values: the bytes ED A0 80 come out as 0xD800, a surrogate,
  // and are escaped here.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return true;
  return false;
}

}  // namespace

// Stands in for the missing block of a default-constructed error, so accessors need no null check
// of their own. Such an error reads exactly like Err("").
const BrumoErr::Payload& BrumoErr::empty_payload() {
  static const auto& kEmpty = *new Payload();  // never destroyed, as engine threads outlive exit
  return kEmpty;
}

const char* err_kind_name(ErrKind kind) {
  auto i = static_cast<size_t>(kind);
  // The bounds check covers a value cast to ErrKind from outside the enumerators.
  return i < kErrKindCount ? kNames[i] : "Err";
}

std::string quote_server_text(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    // The length is at least 1 even for invalid bytes, so the loop always moves forward.
    size_t n = decode_utf8(text, i, cp);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_unicode_escape(cp)) {
          char buf[16];
          // Four bytes decode to at most six hex digits, so the longest escape takes ten
          // characters and a terminator, well within the buffer.
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          // Copies the original bytes, not a re-encoded cp, so an invalid byte that needs no
          // escape passes through unchanged.
          out.append(text, i, n);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Name serves as both the constructor and the ErrKind enumerator, so the two must be spelled
// alike. Writing through p_ is allowed here because the new block still has a single owner.
#define BRUMO_ERR_TEXT1(Name)                    \
  BrumoErr BrumoErr::Name(std::string text) {    \
    BrumoErr e(ErrKind::Name);                   \
    e.p_->texts[0] = std::move(text);               \
    return e;                                    \
  }
BRUMO_ERR_TEXT1(Err)
BRUMO_ERR_TEXT1(EvalErr)
BRUMO_ERR_TEXT1(RaiseErr)
BRUMO_ERR_TEXT1(ParserErr)
BRUMO_ERR_TEXT1(UnsupportedQueryValueTypeErr)
BRUMO_ERR_TEXT1(UnsupportedQueryUnaryOpErr)
BRUMO_ERR_TEXT1(UnsupportedQueryBinaryOpErr)
BRUMO_ERR_TEXT1(NotYetImplemented)
BRUMO_ERR_TEXT1(NameErr)
BRUMO_ERR_TEXT1(ForbiddenKeywordErr)
BRUMO_ERR_TEXT1(OsErr)
BRUMO_ERR_TEXT1(ReadLockErr)
BRUMO_ERR_TEXT1(WriteLockErr)
BRUMO_ERR_TEXT1(NotAbleToSerializeErr)
BRUMO_ERR_TEXT1(DeserializationErr)
BRUMO_ERR_TEXT1(ServerErr)
BRUMO_ERR_TEXT1(MissingParCondErr)
#undef BRUMO_ERR_TEXT1

#define BRUMO_ERR_BYTE1(Name)                    \
  BrumoErr BrumoErr::Name(uint8_t byte) {        \
    BrumoErr e(ErrKind::Name);                   \
    e.p_->numbers[0] = byte;                        \
    return e;                                    \
  }
BRUMO_ERR_BYTE1(NotAbleToDeserializeErr)
BRUMO_ERR_BYTE1(NotSupportedKTypeErr)
BRUMO_ERR_BYTE1(NotSupportedKListErr)
BRUMO_ERR_BYTE1(NotSupportedKNestedListErr)
BRUMO_ERR_BYTE1(NotSupportedKOperatorErr)
#undef BRUMO_ERR_BYTE1

#define BRUMO_ERR_SIZE2(Name)                                  \
  BrumoErr BrumoErr::Name(uint64_t first, uint64_t second) {   \
    BrumoErr e(ErrKind::Name);                                 \
    e.p_->numbers[0] = first;                                     \
    e.p_->numbers[1] = second;                                    \
    return e;                                                  \
  }
BRUMO_ERR_SIZE2(MismatchedArgNumErr)
BRUMO_ERR_SIZE2(MismatchedArgNumFnErr)
BRUMO_ERR_SIZE2(MismatchedLengthErr)
#undef BRUMO_ERR_SIZE2

BrumoErr BrumoErr::InvalidHandleErr(int64_t handle) {
  BrumoErr e(ErrKind::InvalidHandleErr);
  // Stored in two's complement, so -1 becomes the largest uint64_t; handle() casts it back to -1.
  e.p_->numbers[0] = static_cast<uint64_t>(handle);
  return e;
}

BrumoErr BrumoErr::HandleOutOfRangeErr(int64_t handle, uint64_t limit) {
  BrumoErr e(ErrKind::HandleOutOfRangeErr);
  e.p_->numbers[0] = static_cast<uint64_t>(handle);
  e.p_->numbers[1] = limit;
  return e;
}

BrumoErr BrumoErr::MismatchedTypeErr(std::string expected, std::string actual) {
  BrumoErr e(ErrKind::MismatchedTypeErr);
  e.p_->texts[0] = std::move(expected);
  e.p_->texts[1] = std::move(actual);
  return e;
}

BrumoErr BrumoErr::UnsupportedUnaryOpErr(std::string op, std::string type) {
  BrumoErr e(ErrKind::UnsupportedUnaryOpErr);
  e.p_->texts[0] = std::move(op);
  e.p_->texts[1] = std::move(type);
  return e;
}

BrumoErr BrumoErr::UnsupportedBinaryOpErr(std::string op, std::string left, std::string right) {
  BrumoErr e(ErrKind::UnsupportedBinaryOpErr);
  e.p_->texts[0] = std::move(op);
  e.p_->texts[1] = std::move(left);
  e.p_->texts[2] = std::move(right);
  return e;
}

BrumoErr BrumoErr::NotSupportedSeriesTypeErr(DataTypePtr type) {
  BrumoErr e(ErrKind::NotSupportedSeriesTypeErr);
  e.p_->type = std::move(type);
  return e;
}

BrumoErr BrumoErr::NotSupportedNestedListTypeErr(DataTypePtr type) {
  BrumoErr e(ErrKind::NotSupportedNestedListTypeErr);
  e.p_->type = std::move(type);
  return e;
}

BrumoErr BrumoErr::NotSeriesErr() { return BrumoErr(ErrKind::NotSeriesErr); }
BrumoErr BrumoErr::OverLengthErr() { return BrumoErr(ErrKind::OverLengthErr); }

// The slots are grouped by sort, not by argument order: both texts come first in texts, and the
// position goes to numbers[0]. message() puts the position back between them, as in "Expect 'a'
// for '2' argument , got 'b'".
BrumoErr BrumoErr::MismatchedArgTypeErr(std::string expected, uint64_t position, std::string actual) {
  BrumoErr e(ErrKind::MismatchedArgTypeErr);
  e.p_->texts[0] = std::move(expected);
  e.p_->texts[1] = std::move(actual);
  e.p_->numbers[0] = position;
  return e;
}

BrumoErr BrumoErr::NotSupportedKMixedListErr(uint8_t expected, uint8_t actual) {
  BrumoErr e(ErrKind::NotSupportedKMixedListErr);
  // Widened to uint64_t, so the code prints as a number and not as a character.
  e.p_->numbers[0] = expected;
  e.p_->numbers[1] = actual;
  return e;
}

std::string BrumoErr::message() const {
  const Payload& p = payload();
  const std::string& t0 = p.texts[0];
  std::string n0 = std::to_string(p.numbers[0]);
  std::string n1 = std::to_string(p.numbers[1]);
  // There is no default case, so compilers that check switches over enums can point out a kind
  // without a message.
  switch (p.kind) {
    case ErrKind::Err: return t0;
    case ErrKind::EvalErr: return fill("Failed to eval: {}", {t0});
    case ErrKind::RaiseErr: return fill("Err: {}", {t0});
    // Uses handle() and not n0, which would print a negative handle as a huge unsigned number.
    case ErrKind::InvalidHandleErr: return fill("Invalid Handle err {}", {std::to_string(handle())});
    case ErrKind::HandleOutOfRangeErr:
      return fill("Handle number {} out of range, allowed range is 0..{}", {std::to_string(handle()), n1});
    case ErrKind::ParserErr: return fill("Parser err: {}", {t0});
    case ErrKind::MismatchedTypeErr: return fill("Failed to refer {} from {}", {t0, p.texts[1]});
    case ErrKind::UnsupportedUnaryOpErr: return fill("Unsupported unary op '{}' for '{}'", {t0, p.texts[1]});
    case ErrKind::UnsupportedBinaryOpErr:
      return fill("Unsupported binary op '{}' between '{}' and '{}'", {t0, p.texts[1], p.texts[2]});
    case ErrKind::UnsupportedQueryValueTypeErr:
      return fill("Unsupported value type '{}' as query expression", {t0});
    case ErrKind::UnsupportedQueryUnaryOpErr: return fill("Unsupported query unary op '{}'", {t0});
    case ErrKind::UnsupportedQueryBinaryOpErr: return fill("Unsupported query binary op '{}'", {t0});
    case ErrKind::NotSupportedSeriesTypeErr: return fill("Not supported series type {}.", {type_text(p.type)});
    case ErrKind::NotAbleToDeserializeErr: return fill("Not able to deserialize type code '{}'", {n0});
    case ErrKind::NotSeriesErr: return "Not series";
    case ErrKind::NotYetImplemented: return fill("Not yet implemented '{}'", {t0});
    case ErrKind::MismatchedArgNumErr: return fill("Expect {} argument(s), {} given", {n0, n1});
    case ErrKind::MismatchedArgNumFnErr:
      return fill("Expect {} argument(s) function, {} argument(s) function given", {n0, n1});
    case ErrKind::MismatchedArgTypeErr:
      return fill("Expect '{}' for '{}' argument , got '{}'", {t0, n0, p.texts[1]});
    case ErrKind::NameErr: return fill("Name '{}' is not defined", {t0});
    case ErrKind::MismatchedLengthErr: return fill("Length error '{}' vs '{}'", {n0, n1});
    case ErrKind::ForbiddenKeywordErr: return fill("Forbidden '{}' keyword", {t0});
    case ErrKind::OsErr: return fill("OS Err: '{}'", {t0});
    case ErrKind::ReadLockErr: return fill("Failed to read lock '{}'", {t0});
    case ErrKind::WriteLockErr: return fill("Failed to write lock '{}'", {t0});
    case ErrKind::NotAbleToSerializeErr: return fill("Not able to serialize {}", {t0});
    case ErrKind::NotSupportedKTypeErr: return fill("Not supported k type {}.", {n0});
    case ErrKind::NotSupportedKListErr: return fill("Not supported k list - k type {}.", {n0});
    case ErrKind::NotSupportedKNestedListErr: return fill("Not supported nested list - k type {}.", {n0});
    case ErrKind::NotSupportedKMixedListErr:
      return fill("Not supported mixed list - expected k type {}, but got {}.", {n0, n1});
    case ErrKind::DeserializationErr: return t0;
    case ErrKind::NotSupportedKOperatorErr: return fill("Not supported k operator - k value {}.", {n0});
    // Quoting adds the surrounding double quotes itself: the text a"b gives Internal Server Error
    // - "a\"b".
    case ErrKind::ServerErr: return "Internal Server Error - " + quote_server_text(t0);
    case ErrKind::OverLengthErr: return "Length over i32::MAX.";
    case ErrKind::NotSupportedNestedListTypeErr:
      return fill("Not supported {} nested list type {}.", {kColumnarEngineName, type_text(p.type)});
    case ErrKind::MissingParCondErr: return fill("Requires '{}' condition for this partitioned dataframe", {t0});
  }
  // Reached only when kind holds a value outside the enumerators.
  return t0;
}

bool BrumoErr::operator==(const BrumoErr& other) const {
  const Payload& a = payload();
  const Payload& b = other.payload();
  // Copies share one block, and two default-constructed errors both resolve to the static empty
  // one.
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  // Slots a kind does not use keep their empty or zero defaults, so comparing them all is right
  // for every kind.
  for (int i = 0; i < 3; ++i)
    if (a.texts[i] != b.texts[i]) return false;
  if (a.numbers[0] != b.numbers[0] || a.numbers[1] != b.numbers[1]) return false;
  // Once both are known to be null or both set, the dereference below cannot meet a null type.
  if (static_cast<bool>(a.type) != static_cast<bool>(b.type)) return false;
  return !a.type || a.type->Equals(*b.type);
}

}  // namespace brumo
