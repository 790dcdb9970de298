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

struct TextPredicate {
  Ask ask = Ask::Eq;
  std::string text;
  std::vector<std::string> set;
  std::unordered_set<std::string_view> big_set;
  bool flip = false;

  bool base(std::string_view s) const {
    switch (ask) {
      case Ask::Eq: return s == text;
      case Ask::Lt: return s < text;
      case Ask::Gt: return s > text;
      case Ask::LtEq: return s <= text;
      case Ask::GtEq: return s >= text;
      case Ask::In:
        if (!big_set.empty()) return big_set.count(s) > 0;
        for (const auto& v : set)
          if (s == v) return true;
        return false;
      case Ask::Prefix: return s.substr(0, text.size()) == text;
      case Ask::Suffix: return s.size() >= text.size() && s.substr(s.size() - text.size()) == text;
      case Ask::Contains: return s.find(text) != std::string_view::npos;
    }
    return false;
  }
  bool operator()(std::string_view s) const { return base(s) != flip; }

  // Many texts are looked up by hash, a few compared one by one; the hash
  // set points into `set`, so it is made once the predicate has its place.
  void index() {
    if (ask != Ask::In || set.size() <= 16) return;
    for (const auto& v : set) big_set.insert(v);
  }

  // A view answered from its length and first four bytes alone, where they
  // settle it; -1 when the text must be read.
  int quick(const View& v) const {
    const size_t size = static_cast<size_t>(v.size());
    const auto* head = reinterpret_cast<const char*>(v.inlined.data.data());
    switch (ask) {
      case Ask::Eq:
        if (size != text.size()) return flip ? 1 : 0;
        if (std::memcmp(head, text.data(), std::min<size_t>(size, 4)) != 0) return flip ? 1 : 0;
        return -1;
      case Ask::Prefix:
        if (size < text.size()) return flip ? 1 : 0;
        if (std::memcmp(head, text.data(), std::min<size_t>(text.size(), 4)) != 0) return flip ? 1 : 0;
        return text.size() <= 4 ? (flip ? 0 : 1) : -1;
      default: return -1;
    }
  }
};

class TextTest final : public RowTest {
 public:
  TextTest(const arrow::ChunkedArray& column, TextPredicate pred, bool keep_null)
      : column_(column), pred_(std::move(pred)), keep_null_(keep_null) {
    pred_.index();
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
      if (bits.bits == nullptr) return keep_rows(p, rows, n, out, test);
      return keep_rows(p, rows, n, out, [&](int64_t i) { return bits.valid(i) ? test(i) : keep_null_; });
    };
    switch (p.data->type->id()) {
      case arrow::Type::STRING: {
        const int32_t* offsets = p.data->GetValues<int32_t>(1) + p.at;
        const char* bytes = reinterpret_cast<const char*>(p.data->buffers[2]->data());
        return with([&](int64_t i) {
          return pred_(std::string_view(bytes + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
        });
      }
      case arrow::Type::LARGE_STRING: {
        const int64_t* offsets = p.data->GetValues<int64_t>(1) + p.at;
        const char* bytes = reinterpret_cast<const char*>(p.data->buffers[2]->data());
        return with([&](int64_t i) {
          return pred_(std::string_view(bytes + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
        });
      }
      default: {
        const View* views = p.data->GetValues<View>(1) + p.at;
        const auto& data = view_data_[p.chunk];
        return with([&](int64_t i) {
          const View& v = views[i];
          const int quick = pred_.quick(v);
          if (quick >= 0) return quick == 1;
          const size_t size = static_cast<size_t>(v.size());
          if (v.is_inline()) return pred_(std::string_view(reinterpret_cast<const char*>(v.inlined.data.data()), size));
          return pred_(std::string_view(data[static_cast<size_t>(v.ref.buffer_index)] + v.ref.offset, size));
        });
      }
    }
  }

 private:
  PiecedColumn column_;
  std::vector<std::vector<const char*>> view_data_;
  TextPredicate pred_;
  bool keep_null_;
};

// A pattern that is plain text (no character the pattern language gives a
// meaning to), anchored at the start, the end, both or neither.
std::optional<TextPredicate> plain_pattern(std::string_view pattern, bool literal) {
  TextPredicate out;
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
std::optional<std::pair<std::string, TextPredicate>> pattern_condition(const Expr& condition, bool& flip) {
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
    return std::make_unique<TextTest>(*column->data(), std::move(like->second), false);
  }
  auto shape = condition_shape(condition);
  if (!shape) return nullptr;
  auto column = df.column(shape->column);
  if (!column || !is_text(column->type()->id())) return nullptr;
  TextPredicate pred;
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
  return std::make_unique<TextTest>(*column->data(), std::move(pred), shape->keep_null());
}

}  // namespace brumo::frame
