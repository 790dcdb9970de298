// The parsing kernel under both grammars: a cursor over the token list,
// ordered choice with backtracking (a failed alternative restores the
// position and drops the errors it emitted), the furthest failure with the
// merged set of what was expected there, rule labels and context labels,
// non-fatal emitted errors, memoised recursion points (so that backtracking
// never parses the same tokens twice through them and parsing stays linear),
// and the nesting limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/ast_node.h"
#include "syntax/node_builder.h"
#include "syntax/syntax_error.h"

namespace brumo {

// The rule labels that name rules in error messages.
enum class Label : std::uint8_t {
  arguments,
  assignment,
  binary,
  bracket,
  call,
  dataframe,
  dictionary,
  function,
  function_params,
  identifier,
  indices,
  inline_expr,
  list,
  literal,
  matrix,
  operand,
  operator_,
  query,
  raise,
  return_,
  statement,
  statements,
  try_,
  unary,
  while_,
};

inline const char* label_name(Label label) {
  constexpr const char* kLabelNames[] = {
      "arguments",
      "assignment",
      "binary",
      "bracket",
      "call",
      "dataframe",
      "dictionary",
      "function",
      "function params",
      "identifier",
      "indices",
      "inline_expr",
      "list",
      "literal",
      "matrix",
      "operand",
      "operator",
      "query",
      "raise",
      "return",
      "statement",
      "statements",
      "try",
      "unary",
      "while",
  };
  return kLabelNames[static_cast<unsigned>(label)];
}

// The two operator texts the grammars match exactly.
inline constexpr std::string_view kColon = ":";
inline constexpr std::string_view kDollar = "$";

class ParseKernel {
 public:
  // The errors of a finished run: emitted errors in order, then the furthest
  // failure when the run failed.
  // The first kReportsShown errors of the checks and the failure; not_kept
  // counts the checks' errors past them.
  std::vector<SyntaxError> take_errors(bool failed, std::size_t& not_kept);
  void set_root(const AstNode* root) { tree_.root_ = root; }
  // True when the run failed in a way whose report needs the furthest
  // failure, which a run without recording does not keep.
  bool needs_failure_record(bool failed) const { return failed && !record_failures_ && !stopped(); }
  // The furthest position a primitive failed at in a run without recording.
  // A run with recording tries all those primitives too (and maybe more), so
  // its furthest failure is at least as far, and it may drop every failure
  // behind this position from the start.
  std::size_t furthest_failure() const { return furthest_; }
  void drop_failures_before(std::size_t pos) { furthest_ = pos; }

 protected:
  // Without recording, failed alternatives leave no trace: the tree, the
  // emitted errors and the nesting limit come out the same (the choices never
  // look at what failed), only the furthest failure is missing. Sources that
  // parse are read that way once; a failed one is read again with recording
  // for its report.
  ParseKernel(SyntaxTree& tree, bool record_failures);

  // What a failed primitive expected, packed into one word: a token pattern
  // (kind and character; Op patterns by their text code), a rule label, the
  // end of input, or an unnamed item.
  struct Expect {
    enum Type : std::uint32_t { TokenPattern = 0, LabelItem = 1, EndOfInput = 2, SomethingElse = 3 };
    std::uint32_t bits = SomethingElse;

    static Expect token(TokenKind kind, std::uint32_t payload) {
      return Expect{TokenPattern | (static_cast<std::uint32_t>(kind) << 2) | (payload << 8)};
    }
    static Expect label(Label l) { return Expect{LabelItem | (static_cast<std::uint32_t>(l) << 8)}; }
    static Expect end() { return Expect{EndOfInput}; }
    static Expect something_else() { return Expect{SomethingElse}; }
    Type type() const { return static_cast<Type>(bits & 3); }
    TokenKind kind() const { return static_cast<TokenKind>((bits >> 2) & 63); }
    std::uint32_t payload() const { return bits >> 8; }
    bool operator==(const Expect& o) const { return bits == o.bits; }
  };

  // Expected items of one failure; most failures expect a handful of items,
  // kept inline so that failing costs no allocation.
  class ExpectList {
   public:
    std::size_t size() const { return count_ + spill_.size(); }
    const Expect& operator[](std::size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }
    void clear() {
      count_ = 0;
      spill_.clear();
    }
    void add(const Expect& e) {
      for (std::size_t i = 0; i < size(); ++i)
        if ((*this)[i] == e) return;
      if (count_ < kInline) inline_[count_++] = e;
      else spill_.push_back(e);
    }

   private:
    static constexpr std::size_t kInline = 8;
    Expect inline_[kInline];
    std::uint8_t count_ = 0;
    std::vector<Expect> spill_;
  };

  struct AltError {
    std::size_t pos = 0;
    ExpectList expected;
    std::vector<std::pair<Label, Span>> contexts;
  };

  struct Emitted {
    Span span;
    const char* message;
  };

  struct Mark {
    std::size_t pos;
    std::size_t emitted;
  };

  // What a recursion point gave at one position, in 16 bytes (there is one
  // per token and recursion point): the state in the tag's low two bits, and
  // above them 1 + the index of its MemoExtra when it recorded a failure or
  // emitted errors, else 0.
  struct MemoEntry {
    enum State : std::uint32_t { Unknown, Running, Done };
    const AstNode* node = nullptr;
    std::uint32_t end = 0;
    std::uint32_t tag = Unknown;
    State state() const { return static_cast<State>(tag & 3); }
  };
  using Memo = std::vector<MemoEntry>;
  // The failure and emitted errors of a recursion point, in shared pools.
  struct MemoExtra {
    bool has_alt = false;
    std::uint32_t alt = 0;  // index into stored_alts_
    std::uint32_t emitted_begin = 0, emitted_count = 0;
  };

  // ---- cursor ----
  const SpannedToken* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  bool at_end() const { return pos_ >= tokens_.size(); }
  Mark mark() const { return Mark{pos_, emitted_.size()}; }
  void rewind(Mark m) {
    pos_ = m.pos;
    emitted_.resize(m.emitted);
  }

  // ---- primitives: consume one token or record what was expected ----
  // Inline: the grammars call them for every alternative they try.
  bool eat_punc(char c) {
    const SpannedToken* t = peek();
    if (t && t->token.kind == TokenKind::Punc && t->token.ch == static_cast<unsigned char>(c) && !stopped()) {
      ++pos_;
      return true;
    }
    fail_here(Expect::token(TokenKind::Punc, static_cast<unsigned char>(c)));
    return false;
  }
  bool eat_keyword(TokenKind kind) {
    const SpannedToken* t = peek();
    if (t && t->token.kind == kind && !stopped()) {
      ++pos_;
      return true;
    }
    fail_here(Expect::token(kind, 0));
    return false;
  }
  // kColon or kDollar: an Op token of exactly this text.
  bool eat_op(std::string_view text) {
    const SpannedToken* t = peek();
    if (t && t->token.kind == TokenKind::Op && t->token.text == text && !stopped()) {
      ++pos_;
      return true;
    }
    fail_here(Expect::token(TokenKind::Op, text == kDollar ? 1 : 0));
    return false;
  }
  // One token of a kind accepted by pred, else a failure expecting "something else".
  template <class Pred>
  const SpannedToken* take_if(Pred pred) {
    const SpannedToken* t = peek();
    if (t && pred(t->token.kind) && !stopped()) {
      ++pos_;
      return t;
    }
    fail_here(Expect::something_else());
    return nullptr;
  }
  bool expect_end();
  void fail_here(Expect e) {
    if (record_failures_) add_alt(pos_, e);
    else if (pos_ > furthest_ && !stopped()) furthest_ = pos_;
  }

  // ---- spans ----
  std::size_t token_start(std::size_t i) const { return i < tokens_.size() ? tokens_[i].span.start : source_length_; }
  // From the start of token a to the end of the token before b; empty ranges
  // run from the next token's start to the previous token's end.
  Span range_span(std::size_t a, std::size_t b) const {
    std::size_t start = token_start(a);
    std::size_t end = b > 0 && b <= tokens_.size() ? tokens_[b - 1].span.end : start;
    return Span{start, end};
  }
  Span span_from(std::size_t a) const { return range_span(a, pos_); }

  // ---- errors ----
  void add_alt(std::size_t pos, const Expect& e);
  void merge_alt(AltError&& e);
  std::optional<AltError> take_alt() { return std::exchange(alt_, std::nullopt); }
  void emit(Span span, const char* message) { emitted_.push_back(Emitted{span, message}); }

  // Runs a labelled rule: a failure at the rule's first token names the label
  // as what was expected; with context set, failures further in are annotated
  // with the label and the span read so far.
  template <class F>
  auto labelled(Label label, bool context, F&& rule) -> decltype(rule()) {
    if (!record_failures_) return rule();
    std::optional<AltError> outer = take_alt();
    std::size_t start = pos_;
    auto result = rule();
    std::optional<AltError> inner = take_alt();
    alt_ = std::move(outer);
    if (inner && inner->pos >= furthest_) {
      if (inner->pos == start) {
        inner->expected.clear();
        inner->expected.add(Expect::label(label));
      } else if (context && inner->pos > start) {
        bool present = false;
        for (const auto& c : inner->contexts) present = present || c.first == label;
        if (!present) inner->contexts.emplace_back(label, range_span(start, inner->pos));
      }
      merge_alt(std::move(*inner));
    }
    return result;
  }

  // Runs a recursion point once per position; later runs replay the result,
  // the failure it recorded and the errors it emitted.
  template <class F>
  const AstNode* memoized(Memo& memo, F&& rule) {
    std::size_t start = pos_;
    if (memo.empty()) memo.resize(tokens_.size() + 1);
    if (memo[start].state() == MemoEntry::Done) {
      replay(memo[start]);
      return memo[start].node;
    }
    if (memo[start].state() == MemoEntry::Running || stopped()) return nullptr;
    if (!enter_nesting()) return nullptr;
    memo[start].tag = MemoEntry::Running;
    std::size_t emitted_before = emitted_.size();
    if (!record_failures_) {
      const AstNode* node = rule();
      leave_nesting();
      if (!node) rewind(Mark{start, emitted_before});
      store(memo[start], node, emitted_before);
      return node;
    }
    std::optional<AltError> outer = take_alt();
    const AstNode* node = rule();
    leave_nesting();
    if (!node) rewind(Mark{start, emitted_before});
    store(memo[start], node, emitted_before);
    std::optional<AltError> inner = take_alt();
    alt_ = std::move(outer);
    if (inner) merge_alt(std::move(*inner));
    return node;
  }

  // What a rule that is not a recursion point gave at one position, kept only
  // by runs without recording: the grammars try such a rule (an operand, a
  // call) under several alternatives at the same token. The rules kept this
  // way read their first token before anything else, so they never meet a
  // recursion point that is still running and give the same at every try,
  // as long as the nesting limit is not reached: a result is reused only
  // where running the rule again could not reach the limit either (height is
  // how far it went past the nesting it started at). Runs that emitted errors
  // or stopped are not kept.
  struct QuickEntry {
    const AstNode* node = nullptr;
    std::uint32_t end = 0;
    std::uint32_t height_plus_one = 0;  // 0 while nothing is kept
  };
  using QuickMemo = std::vector<QuickEntry>;
  static_assert(sizeof(QuickEntry) == 16 && sizeof(MemoEntry) == 16);

  template <class F>
  const AstNode* quick_memoized(QuickMemo& memo, F&& rule) {
    if (record_failures_ || stopped()) return rule();
    std::size_t start = pos_;
    if (memo.empty()) memo.resize(tokens_.size() + 1);
    {
      const QuickEntry& e = memo[start];
      if (e.height_plus_one && static_cast<std::size_t>(recursion_) + (e.height_plus_one - 1) <= recursion_limit()) {
        pos_ = e.end;
        return e.node;
      }
    }
    int outer_peak = peak_recursion_;
    peak_recursion_ = recursion_;
    std::size_t emitted_before = emitted_.size();
    const AstNode* node = rule();
    int height = peak_recursion_ - recursion_;
    if (outer_peak > peak_recursion_) peak_recursion_ = outer_peak;
    if (emitted_.size() == emitted_before && !stopped() && height >= 0)
      memo[start] = QuickEntry{node, static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(height) + 1};
    return node;
  }

  // ---- nesting ----
  bool enter_nesting();
  static std::size_t recursion_limit();
  void leave_nesting() { --recursion_; }
  // True once the nesting limit was passed: every primitive fails from then on.
  bool stopped() const { return fatal_ || build_.too_deep().has_value(); }

  const bool record_failures_;
  SyntaxTree& tree_;
  NodeBuilder build_;
  const std::vector<SpannedToken>& tokens_;
  std::size_t source_length_;
  std::size_t pos_ = 0;

 private:
  SyntaxError to_syntax_error(const AltError& e) const;
  void store(MemoEntry& entry, const AstNode* node, std::size_t emitted_before);
  void replay(const MemoEntry& entry);
  void fail_fatally();

  std::optional<AltError> alt_;
  std::vector<Emitted> emitted_;
  std::vector<AltError> stored_alts_;
  std::vector<MemoExtra> memo_extras_;
  std::vector<Emitted> stored_emitted_;
  int recursion_ = 0;
  int peak_recursion_ = 0;
  std::size_t furthest_ = 0;  // the furthest position a failure was recorded at  // the deepest recursion_ since the innermost quick_memoized began
  bool fatal_ = false;
  std::size_t fatal_pos_ = 0;
};

}  // namespace brumo
