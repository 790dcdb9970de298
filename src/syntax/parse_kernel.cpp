/*
 * Holds the bookkeeping of a run: the furthest failure, the memoised results and the nesting
 * count, and turns them into syntax errors at the end. A failed primitive enters through add_alt
 * and moves outward through merge_alt; store saves it with a recursion point's result and replay
 * brings it back at the same token. All four compare against furthest_, so failures behind it drop
 * out at every step. Once stopped() holds, no more failures are recorded and take_errors gives a
 * single nesting error.
 */
#include "syntax/parse_kernel.h"

#include <algorithm>
#include <string>

#include "syntax/syntax_reports.h"

namespace brumo {

namespace {

// Recursion points entered per nesting level of the tree, at most.
constexpr int kRecursionPerLevel = 2;

}  // namespace

// The kernel keeps references to the tree and its tokens, so the tree must outlive it.
ParseKernel::ParseKernel(SyntaxTree& tree, bool record_failures)
    : record_failures_(record_failures),
      tree_(tree), build_(tree), tokens_(tree.tokens()), source_length_(tree.source_length()) {}

bool ParseKernel::expect_end() {
  if (!stopped() && at_end()) return true;
  fail_here(Expect::end());
  return false;
}

// Only the failure furthest into the tokens reaches the report, and every
// recorded failure travels outward by merges that keep the further one, so a
// failure behind the furthest position recorded so far can never be part of
// it: it is dropped at once instead of being built, relabelled, stored and
// merged on the way out.
void ParseKernel::add_alt(std::size_t pos, const Expect& e) {
  if (stopped()) return;
  if (pos < furthest_) return;
  furthest_ = pos;
  if (alt_ && alt_->pos > pos) return;
  if (alt_ && alt_->pos == pos) {
    alt_->expected.add(e);
    return;
  }
  // alt_ can be empty even with furthest_ already at pos, because labelled and memoized take it
  // out while their rule runs.
  if (!alt_) alt_.emplace();
  alt_->pos = pos;
  alt_->expected.clear();
  alt_->expected.add(e);
  // Contexts describe the failure just replaced. With one held at 5, a failure at 7 starts afresh,
  // and a second at 7 only adds its item.
  alt_->contexts.clear();
}

// The failure further into the tokens survives; at the same place the
// expected items are joined and the earlier contexts kept.
void ParseKernel::merge_alt(AltError&& e) {
  // furthest_ may have moved on since e was recorded, so it is checked again here.
  if (e.pos < furthest_) return;
  if (!alt_ || e.pos > alt_->pos) {
    alt_ = std::move(e);
  } else if (e.pos == alt_->pos) {
    for (std::size_t i = 0; i < e.expected.size(); ++i) alt_->expected.add(e.expected[i]);
  }
}

// Expects alt_ to hold only what this rule recorded, which memoized ensures by taking the outer
// failure out first. A failed rule must be rewound before the call, so that its emitted errors are
// not saved.
void ParseKernel::store(MemoEntry& entry, const AstNode* node, std::size_t emitted_before) {
  entry.node = node;
  entry.end = static_cast<std::uint32_t>(pos_);
  entry.tag = MemoEntry::Done;
  bool keep_alt = alt_ && alt_->pos >= furthest_;
  if (!keep_alt && emitted_.size() == emitted_before) return;
  MemoExtra extra;
  extra.has_alt = keep_alt;
  if (keep_alt) {
    extra.alt = static_cast<std::uint32_t>(stored_alts_.size());
    // Copied, not moved: memoized still merges alt_ into the outer failure afterwards.
    stored_alts_.push_back(*alt_);
  }
  extra.emitted_begin = static_cast<std::uint32_t>(stored_emitted_.size());
  extra.emitted_count = static_cast<std::uint32_t>(emitted_.size() - emitted_before);
  stored_emitted_.insert(stored_emitted_.end(), emitted_.begin() + static_cast<std::ptrdiff_t>(emitted_before),
                         emitted_.end());
  memo_extras_.push_back(extra);
  // The size after the push is the index plus one, so zero can mean no extra. The first extra
  // gives 2 | 1 << 2 = 6, and replay reads 6 >> 2 = 1, hence index 0.
  entry.tag |= static_cast<std::uint32_t>(memo_extras_.size()) << 2;
}

void ParseKernel::replay(const MemoEntry& entry) {
  // A remembered failure leaves the cursor where it was; only its recorded failure is brought back
  // below.
  if (entry.node) pos_ = entry.end;
  if ((entry.tag >> 2) == 0) return;
  const MemoExtra& extra = memo_extras_[(entry.tag >> 2) - 1];
  if (entry.node) {
    auto first = stored_emitted_.begin() + extra.emitted_begin;
    emitted_.insert(emitted_.end(), first, first + extra.emitted_count);
  }
  if (extra.has_alt && stored_alts_[extra.alt].pos >= furthest_) merge_alt(AltError(stored_alts_[extra.alt]));
}

std::size_t ParseKernel::recursion_limit() { return kRecursionPerLevel * static_cast<std::size_t>(kMaxNesting); }

bool ParseKernel::enter_nesting() {
  if (stopped()) return false;
  if (++recursion_ > kRecursionPerLevel * static_cast<int>(kMaxNesting)) {
    // Undone here because a caller that gets false does not call leave_nesting.
    --recursion_;
    fail_fatally();
    return false;
  }
  // quick_memoized reads this peak to learn how deep a rule went.
  if (recursion_ > peak_recursion_) peak_recursion_ = recursion_;
  return true;
}

void ParseKernel::fail_fatally() {
  // The first position over the limit is the one reported.
  if (fatal_) return;
  fatal_ = true;
  fatal_pos_ = pos_;
}

SyntaxError ParseKernel::to_syntax_error(const AltError& e) const {
  SyntaxError out;
  if (e.pos < tokens_.size()) {
    out.span = tokens_[e.pos].span;
    out.found = token_display(tokens_[e.pos].token);
  } else {
    // Past the last token the span is empty and sits at the end of the source, and found stays
    // unset.
    out.span = Span{source_length_, source_length_};
  }
  for (std::size_t i = 0; i < e.expected.size(); ++i) {
    const Expect& x = e.expected[i];
    ExpectedItem item;
    switch (x.type()) {
      case Expect::TokenPattern: {
        Token t = Token::bare(x.kind());
        if (x.kind() == TokenKind::Punc) t = Token::punc(x.payload());
        else if (kind_has_text(x.kind())) t = Token::with_text(x.kind(), x.payload() == 1 ? kDollar : kColon);
        item = ExpectedItem{ExpectedItem::Kind::Token, token_display(t)};
        break;
      }
      case Expect::LabelItem: item = ExpectedItem{ExpectedItem::Kind::Label, label_name(static_cast<Label>(x.payload()))}; break;
      case Expect::EndOfInput: item = ExpectedItem{ExpectedItem::Kind::EndOfInput, {}}; break;
      case Expect::SomethingElse: item = ExpectedItem{ExpectedItem::Kind::SomethingElse, {}}; break;
    }
    append_expected(out.expected, {item});
  }
  for (const auto& [label, span] : e.contexts) out.contexts.push_back(ErrorContext{label_name(label), span});
  return out;
}

std::vector<SyntaxError> ParseKernel::take_errors(bool failed, std::size_t& not_kept) {
  std::vector<SyntaxError> errors;
  if (stopped()) {
    Span at = fatal_pos_ < tokens_.size() ? tokens_[fatal_pos_].span : Span{source_length_, source_length_};
    // With fatal_ unset, stopped() can only come from the builder, so too_deep() has a value here.
    if (!fatal_) at = *build_.too_deep();
    errors.push_back(SyntaxError::custom(
        at, "nesting too deep: more than " + std::to_string(kMaxNesting) + " levels of brackets, blocks or operators"));
    return errors;
  }
  const std::size_t kept = std::min(emitted_.size(), kReportsShown);
  for (std::size_t i = 0; i < kept; ++i) errors.push_back(SyntaxError::custom(emitted_[i].span, emitted_[i].message));
  not_kept = emitted_.size() - kept;
  if (failed) {
    if (alt_) {
      errors.push_back(to_syntax_error(*alt_));
    } else {
      // A failed run may have no recorded failure; the report then names the current position with
      // nothing expected.
      AltError none;
      none.pos = pos_;
      errors.push_back(to_syntax_error(none));
    }
  }
  return errors;
}

}  // namespace brumo
