// Value equality: same variant and equal content.
#include <utility>
#include <vector>

#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {
namespace {

// The shape is compared as well as the element count, since a 2 by 3 and a 3 by 2 matrix both hold
// six elements. Equal data sizes also keep the index valid in both.
bool matrix_eq(const Matrix& a, const Matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols || a.data.size() != b.data.size()) return false;
  for (size_t i = 0; i < a.data.size(); ++i)
    if (!(a.data[i] == b.data[i])) return false;
  return true;
}

// eq sends these same two kinds to containers_eq. A kind sent there without a branch of its own
// would reach a->eq(*b) and be sent back without end.
bool is_container(const OmbraObj& v) { return v.is(Kind::MixedList) || v.is(Kind::Dict); }

// Lists and dictionaries nest without bound: nested ones are compared from
// a work list of pairs, not by recursion; items of other kinds compare at
// once.
bool containers_eq(const OmbraObj& first, const OmbraObj& second) {
  // The pairs point into the two values and copy nothing, so both must stay unchanged until the
  // loop ends.
  std::vector<std::pair<const OmbraObj*, const OmbraObj*>> pending{{&first, &second}};
  // True means only that no difference is known yet: a nested container is queued and its verdict
  // comes when its pair is taken off.
  auto item_eq = [&pending](const OmbraObj& a, const OmbraObj& b) {
    if (!is_container(a)) return a.eq(b);
    pending.emplace_back(&a, &b);
    return true;
  };
  while (!pending.empty()) {
    // Copied out before the pop, because the popped element is gone and later pushes may move the
    // vector's storage.
    const auto [a, b] = pending.back();
    pending.pop_back();
    // Queued pairs were not checked for kind: a list may be paired with a number, and the get
    // calls below need both sides to be of one kind.
    if (a->kind() != b->kind()) return false;
    if (const auto* items = a->get_if<Kind::MixedList>()) {
      const auto& theirs = b->get<Kind::MixedList>();
      if (items->size() != theirs.size()) return false;
      for (size_t i = 0; i < items->size(); ++i)
        if (!item_eq((*items)[i], theirs[i])) return false;
    } else if (const auto* dict = a->get_if<Kind::Dict>()) {
      // Entry order is not compared.
      const auto& theirs = b->get<Kind::Dict>();
      // With equal sizes and distinct keys, finding each key of one side in the other is enough,
      // so {a: 1, b: 2} equals {b: 2, a: 1}.
      if (dict->size() != theirs.size()) return false;
      for (const auto& [key, value] : *dict) {
        const OmbraObj* other = theirs.find(key);
        if (other == nullptr || !item_eq(value, *other)) return false;
      }
    } else if (!a->eq(*b)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Kinds must match before contents are read, so an I32 1 and an I64 1 differ; this also makes each
// other.get below valid.
bool OmbraObj::eq(const OmbraObj& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Boolean: return get<Kind::Boolean>() == other.get<Kind::Boolean>();
    case Kind::U8: return get<Kind::U8>() == other.get<Kind::U8>();
    case Kind::I16: return get<Kind::I16>() == other.get<Kind::I16>();
    case Kind::I32: return get<Kind::I32>() == other.get<Kind::I32>();
    case Kind::I64: return get<Kind::I64>() == other.get<Kind::I64>();
    case Kind::Date: return get<Kind::Date>() == other.get<Kind::Date>();
    case Kind::Time: return get<Kind::Time>() == other.get<Kind::Time>();
    case Kind::Datetime: return get<Kind::Datetime>() == other.get<Kind::Datetime>();
    case Kind::Timestamp: return get<Kind::Timestamp>() == other.get<Kind::Timestamp>();
    case Kind::Duration: return get<Kind::Duration>() == other.get<Kind::Duration>();
    // IEEE equality: NaN equals nothing, 0.0 equals -0.0.
    case Kind::F32: return get<Kind::F32>() == other.get<Kind::F32>();
    case Kind::F64: return get<Kind::F64>() == other.get<Kind::F64>();
    case Kind::String: return get<Kind::String>() == other.get<Kind::String>();
    case Kind::Symbol: return get<Kind::Symbol>() == other.get<Kind::Symbol>();
    case Kind::Err: return get<Kind::Err>() == other.get<Kind::Err>();
    case Kind::Expr: return get<Kind::Expr>().equals(other.get<Kind::Expr>());
    // These kinds carry no content, so matching kinds settle it.
    case Kind::Null:
    case Kind::DelayedArg: return true;
    case Kind::Series: return get<Kind::Series>().equals(other.get<Kind::Series>());
    case Kind::Matrix: return matrix_eq(get<Kind::Matrix>(), other.get<Kind::Matrix>());
    case Kind::MixedList:
    case Kind::Dict: return containers_eq(*this, other);
    case Kind::DataFrame: return get<Kind::DataFrame>().equals(other.get<Kind::DataFrame>());
    case Kind::LazyFrame: return false;  // a plan is never equal, not even to itself
    case Kind::Fn: {
      const auto& a = get<Kind::Fn>();
      const auto& b = other.get<Kind::Fn>();
      // Two null pointers are equal, one null and one set are not; past this line both can be
      // dereferenced.
      if (!a || !b) return a == b;
      // A shared function is equal by its pointer, without comparing contents.
      return a == b || a->eq(*b);
    }
    case Kind::Return: {
      // A chain of boxes is followed to its end without recursion.
      const OmbraObj* a = this;
      const OmbraObj* b = &other;
      while (a->is(Kind::Return) && b->is(Kind::Return)) {
        const auto& pa = a->get<Kind::Return>();
        const auto& pb = b->get<Kind::Return>();
        if (!pa || !pb) return pa == pb;
        a = pa.get();
        b = pb.get();
      }
      // At least one side is no longer a box, so this call cannot come back to this case. A doubly
      // boxed 1 against a singly boxed 1 arrives as a box and a number, and is unequal.
      return a->eq(*b);
    }
    case Kind::ParDataFrame: {
      const auto& a = get<Kind::ParDataFrame>();
      const auto& b = other.get<Kind::ParDataFrame>();
      if (!a || !b) return a == b;
      return *a == *b;
    }
  }
  return false;
}

}  // namespace brumo
