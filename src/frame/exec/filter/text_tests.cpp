// Conditions on a text column against constants (=, the comparisons, a
// small set, a pattern that is plain text under optional anchors), read as
// the column stores its texts: offsets and bytes, or views, whose length
// and first bytes settle most rows without reading the text itself.
#include <arrow/api.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frame/exec/filter/condition_shape.h"
#include "frame/exec/filter/row_tests.h"
#include "frame/expr/expr_text_search.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace {

using View = arrow::BinaryViewType::c_type;

bool is_text(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

// The text of a constant: a text scalar, or a symbol (a dictionary scalar
// of texts).
std::optional<std::string> text_of(const arrow::Scalar& s) {
  if (!s.is_valid) return std::nullopt;
  if (is_text(s.type->id())) return std::string(static_cast<const arrow::BaseBinaryScalar&>(s).view());
  if (s.type->id() == arrow::Type::DICTIONARY) {
    const auto& d = static_cast<const arrow::DictionaryScalar&>(s);
    auto cell = d.GetEncodedValue();
    if (!cell.ok() || !is_text((*cell)->type->id())) return std::nullopt;
    return text_of(**cell);
  }
  return std::nullopt;
}

// What is asked of a text.
enum class Ask : uint8_t { Eq, Lt, Gt, LtEq, GtEq, In, Prefix, Suffix, Contains };

// A condition before it is made a kernel: what is asked, of which texts.
struct TextAsk {
  Ask ask = Ask::Eq;
  std::string text;
  std::vector<std::string> set;
  bool flip = false;
};

uint64_t word_at(const void* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// Bytes [0, n) of a word set, n at most 8.
uint64_t low_bytes(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }

// The text of a view, wherever it lies.
std::string_view text_of_view(const View& v, const char* const* data) {
  const auto size = static_cast<size_t>(v.size());
  if (v.is_inline()) return {reinterpret_cast<const char*>(v.inlined.data.data()), size};
  return {data[static_cast<size_t>(v.ref.buffer_index)] + v.ref.offset, size};
}

// One text sought, as a view of it reads: its length and first four bytes
// in the view's first word, and for a text that fits inside a view its
// next eight bytes in the second. Most views are settled by those words.
struct Sought {
  std::string text;
  uint64_t head = 0, head_mask = 0, tail = 0, tail_mask = 0;

  explicit Sought(std::string t) : text(std::move(t)) {
    uint8_t view[16] = {};
    const auto size = static_cast<uint32_t>(text.size());
    std::memcpy(view, &size, 4);
    std::memcpy(view + 4, text.data(), std::min<size_t>(text.size(), 12));
    head = word_at(view);
    tail = word_at(view + 8);
    head_mask = low_bytes(4 + std::min<size_t>(text.size(), 4));
    tail_mask = text.size() <= 12 && text.size() > 4 ? low_bytes(text.size() - 4) : 0;
  }

  bool matches(std::string_view s) const { return s.size() == text.size() && std::memcmp(s.data(), text.data(), s.size()) == 0; }
  bool matches(const View& v, const char* const* data) const {
    if (((word_at(&v) ^ head) & head_mask) != 0) return false;
    if (text.size() <= 12) return ((word_at(reinterpret_cast<const uint8_t*>(&v) + 8) ^ tail) & tail_mask) == 0;
    return std::memcmp(data[static_cast<size_t>(v.ref.buffer_index)] + v.ref.offset + 4, text.data() + 4,
                       text.size() - 4) == 0;
  }
};

// The predicates, each with its way over a text and over a view.
struct EqText {
  Sought sought;
  bool text(std::string_view s) const { return sought.matches(s); }
  bool view(const View& v, const char* const* data) const { return sought.matches(v, data); }
};

// A few texts, as many as N (the loop unrolled for the commonest counts).
template <size_t N>
struct InTexts {
  std::vector<Sought> sought;
  bool text(std::string_view s) const {
    for (size_t k = 0; k < count(); ++k)
      if (sought[k].matches(s)) return true;
    return false;
  }
  bool view(const View& v, const char* const* data) const {
    for (size_t k = 0; k < count(); ++k)
      if (sought[k].matches(v, data)) return true;
    return false;
  }
  size_t count() const {
    if constexpr (N > 0) return N;
    return sought.size();
  }
};

// Many texts are looked up by hash; the set points into `texts`, which
// stay where they are however the predicate moves.
struct InHashed {
  explicit InHashed(std::vector<std::string> all)
      : texts(std::make_shared<const std::vector<std::string>>(std::move(all))), set(texts->begin(), texts->end()) {}
  std::shared_ptr<const std::vector<std::string>> texts;
  std::unordered_set<std::string_view> set;
  bool text(std::string_view s) const { return set.count(s) > 0; }
  bool view(const View& v, const char* const* data) const { return text(text_of_view(v, data)); }
};

template <Ask A>
struct Ordered {
  std::string bound;
  bool text(std::string_view s) const {
    const int c = s.compare(bound);
    if constexpr (A == Ask::Lt) return c < 0;
    if constexpr (A == Ask::Gt) return c > 0;
    if constexpr (A == Ask::LtEq) return c <= 0;
    return c >= 0;
  }
  bool view(const View& v, const char* const* data) const { return text(text_of_view(v, data)); }
};

struct Prefix {
  Sought sought;  // its first four bytes read from a view's first word
  bool text(std::string_view s) const {
    return s.size() >= sought.text.size() && std::memcmp(s.data(), sought.text.data(), sought.text.size()) == 0;
  }
  bool view(const View& v, const char* const* data) const {
    const size_t want = sought.text.size();
    if (static_cast<size_t>(v.size()) < want) return false;
    const uint64_t first = low_bytes(std::min<size_t>(want, 4)) << 32;
    if (((word_at(&v) ^ sought.head) & first) != 0) return false;
    return want <= 4 || text(text_of_view(v, data));
  }
};

struct Suffix {
  std::string end;
  bool text(std::string_view s) const {
    return s.size() >= end.size() && std::memcmp(s.data() + s.size() - end.size(), end.data(), end.size()) == 0;
  }
  bool view(const View& v, const char* const* data) const { return text(text_of_view(v, data)); }
};

struct Contains {
  std::string part;
  bool text(std::string_view s) const { return s.find(part) != std::string_view::npos; }
  bool view(const View& v, const char* const* data) const { return text(text_of_view(v, data)); }
};

template <typename Pred>
class TextTest final : public RowTest {
 public:
  TextTest(const arrow::ChunkedArray& column, Pred pred, bool flip, bool keep_null)
      : column_(column), pred_(std::move(pred)), flip_(flip), keep_null_(keep_null) {
    for (const auto* chunk : column_.chunks()) {
      std::vector<const char*> data;
      for (size_t b = 2; b < chunk->buffers.size(); ++b)
        data.push_back(chunk->buffers[b] ? reinterpret_cast<const char*>(chunk->buffers[b]->data()) : nullptr);
      view_data_.push_back(std::move(data));
    }
  }

  bool refine(const Selection& s, size_t m, MorselRows& rows) const override {
    refine_column(column_, morsel_begin(m), s.length(m), rows, *this);
    return true;
  }

  size_t keep(const ColumnPiece& p, const uint32_t* rows, size_t n, uint32_t* out) const {
    const PieceBits bits(p);
    auto with = [&](auto&& test) {
      if (bits.bits == nullptr) return keep_rows(p, rows, n, out, [&](int64_t i) { return test(i) != flip_; });
      return keep_rows(p, rows, n, out, [&](int64_t i) { return bits.valid(i) ? test(i) != flip_ : keep_null_; });
    };
    switch (p.data->type->id()) {
      case arrow::Type::STRING: return plain<int32_t>(p, with);
      case arrow::Type::LARGE_STRING: return plain<int64_t>(p, with);
      default: {
        const View* views = p.data->GetValues<View>(1) + p.at;
        const char* const* data = view_data_[p.chunk].data();
        return with([&](int64_t i) { return pred_.view(views[i], data); });
      }
    }
  }

 private:
  template <typename Offset, typename With>
  size_t plain(const ColumnPiece& p, With&& with) const {
    const Offset* offsets = p.data->GetValues<Offset>(1) + p.at;
    const char* bytes = reinterpret_cast<const char*>(p.data->buffers[2]->data());
    return with([&](int64_t i) {
      return pred_.text(std::string_view(bytes + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
    });
  }

  PiecedColumn column_;
  std::vector<std::vector<const char*>> view_data_;
  Pred pred_;
  bool flip_;
  bool keep_null_;
};

std::unique_ptr<RowTest> text_kernel(const arrow::ChunkedArray& column, TextAsk ask, bool keep_null) {
  auto make = [&](auto pred) -> std::unique_ptr<RowTest> {
    return std::make_unique<TextTest<decltype(pred)>>(column, std::move(pred), ask.flip, keep_null);
  };
  switch (ask.ask) {
    case Ask::Eq: return make(EqText{Sought(ask.text)});
    case Ask::Lt: return make(Ordered<Ask::Lt>{ask.text});
    case Ask::Gt: return make(Ordered<Ask::Gt>{ask.text});
    case Ask::LtEq: return make(Ordered<Ask::LtEq>{ask.text});
    case Ask::GtEq: return make(Ordered<Ask::GtEq>{ask.text});
    case Ask::Prefix: return make(Prefix{Sought(ask.text)});
    case Ask::Suffix: return make(Suffix{ask.text});
    case Ask::Contains: return make(Contains{ask.text});
    case Ask::In: {
      if (ask.set.size() <= 16) {
        std::vector<Sought> sought;
        for (auto& t : ask.set) sought.emplace_back(std::move(t));
        switch (sought.size()) {
          case 2: return make(InTexts<2>{std::move(sought)});
          case 3: return make(InTexts<3>{std::move(sought)});
          default: return make(InTexts<0>{std::move(sought)});
        }
      }
      return make(InHashed(std::move(ask.set)));
    }
  }
  return nullptr;
}

// A pattern that is plain text (no character the pattern language gives a
// meaning to), anchored at the start, the end, both or neither.
std::optional<TextAsk> plain_pattern(std::string_view pattern, bool literal) {
  TextAsk out;
  if (literal) {
    out.ask = Ask::Contains;
    out.text = std::string(pattern);
    return out;
  }
  const bool start = !pattern.empty() && pattern.front() == '^';
  if (start) pattern.remove_prefix(1);
  const bool end = !pattern.empty() && pattern.back() == '$';
  if (end) pattern.remove_suffix(1);
  for (char c : pattern) {
    if (std::strchr("\\.+*?()|[]{}^$", c) != nullptr || c == '\0') return std::nullopt;
  }
  out.text = std::string(pattern);
  out.ask = start && end ? Ask::Eq : start ? Ask::Prefix : end ? Ask::Suffix : Ask::Contains;
  return out;
}

// `like` of a column against one plain pattern, under any `not`s.
std::optional<std::pair<std::string, TextAsk>> pattern_condition(const Expr& condition, bool& flip) {
  const Expr* e = &condition;
  flip = false;
  while (e->kind() == ExprKind::Unary && e->node().name == "not" && e->node().inputs.size() == 1) {
    flip = !flip;
    e = &e->node().inputs[0];
  }
  const ExprNode& n = e->node();
  if (n.kind != ExprKind::Function || n.name != kStrContains || n.inputs.size() != 2) return std::nullopt;
  const ExprNode& column = n.inputs[0].node();
  const ExprNode& pattern = n.inputs[1].node();
  if (column.kind != ExprKind::Column || pattern.kind != ExprKind::Literal || !pattern.scalar) return std::nullopt;
  if (pattern.scalar->type->id() != arrow::Type::STRING) return std::nullopt;
  auto text = text_of(*pattern.scalar);
  if (!text) return std::nullopt;
  auto pred = plain_pattern(*text, option_bool(n.options, "literal", false));
  if (!pred) return std::nullopt;
  pred->flip = flip;
  return std::make_pair(column.name, std::move(*pred));
}

}  // namespace

std::unique_ptr<RowTest> text_test(const Expr& condition, const DataFrame& df) {
  bool flip = false;
  if (auto like = pattern_condition(condition, flip)) {
    auto column = df.column(like->first);
    if (!column || !is_text(column->type()->id())) return nullptr;
    // A null text is neither found nor not found.
    return text_kernel(*column->data(), std::move(like->second), false);
  }
  auto shape = condition_shape(condition);
  if (!shape) return nullptr;
  auto column = df.column(shape->column);
  if (!column || !is_text(column->type()->id())) return nullptr;
  TextAsk pred;
  pred.flip = shape->flip;
  switch (shape->kind) {
    case ShapeKind::Compare: {
      auto text = text_of(*shape->constant);
      if (!text) return nullptr;
      pred.text = std::move(*text);
      switch (shape->compare) {
        case CompareKind::Eq: pred.ask = Ask::Eq; break;
        case CompareKind::Lt: pred.ask = Ask::Lt; break;
        case CompareKind::Gt: pred.ask = Ask::Gt; break;
        case CompareKind::LtEq: pred.ask = Ask::LtEq; break;
        case CompareKind::GtEq: pred.ask = Ask::GtEq; break;
      }
      break;
    }
    case ShapeKind::In: {
      auto texts = decode_symbols(shape->set);
      if (!texts.ok()) return nullptr;
      for (const auto& chunk : texts->data()->chunks()) {
        if (!is_text(chunk->type_id())) return nullptr;
        for (int64_t i = 0; i < chunk->length(); ++i) {
          if (chunk->IsNull(i)) continue;
          auto cell = chunk->GetScalar(i);
          if (!cell.ok()) return nullptr;
          auto text = text_of(**cell);
          if (!text) return nullptr;
          pred.set.push_back(std::move(*text));
        }
      }
      pred.ask = Ask::In;
      break;
    }
    case ShapeKind::Between: return nullptr;
  }
  return text_kernel(*column->data(), std::move(pred), shape->keep_null());
}

}  // namespace brumo::frame
