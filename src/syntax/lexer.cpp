#include "syntax/lexer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "syntax/identifier_words.h"
#include "syntax/lex_rules.h"
#include "syntax/syntax_reports.h"
#include "syntax/utf8_text.h"

namespace brumo {

namespace {

using lex::kNoMatch;

struct StepOk {
  SpannedToken token;
  std::size_t next;  // after the token and the whitespace behind it
};

struct StepFailure {
  std::size_t start;  // where the token would have started, whitespace skipped
  SyntaxError error;
};

// For each first byte, the rules that can match there, in try order.
class RuleDispatch {
 public:
  RuleDispatch() {
    const auto& rules = lex::token_rules();
    for (std::size_t r = 0; r < rules.size(); ++r)
      for (const char* c = rules[r].starts; *c; ++c) {
        Entry& e = by_byte_[static_cast<unsigned char>(*c)];
        e.rules[e.count++] = static_cast<std::uint8_t>(r);
      }
  }
  struct Entry {
    std::array<std::uint8_t, 32> rules{};
    std::uint8_t count = 0;
  };
  const Entry& at(unsigned char c) const { return by_byte_[c]; }

 private:
  std::array<Entry, 256> by_byte_{};
};

const RuleDispatch& rule_dispatch() {
  static const RuleDispatch dispatch;
  return dispatch;
}

std::size_t skip_whitespace(std::string_view s, std::size_t p) {
  for (;;) {
    // ASCII first: it is nearly all the whitespace there is.
    while (p < s.size() && (s[p] == ' ' || (s[p] >= '\t' && s[p] <= '\r'))) ++p;
    if (p >= s.size() || static_cast<unsigned char>(s[p]) < 0x80) return p;
    std::size_t len = whitespace_len(s, p);
    if (!len) return p;
    p += len;
  }
}

std::string char_text(std::string_view s, std::size_t p) { return std::string(s.substr(p, utf8_char_len(s, p))); }

SyntaxError error_at(std::string_view s, std::size_t p, std::vector<ExpectedItem> expected) {
  SyntaxError e;
  if (p >= s.size()) {
    e.span = {s.size(), s.size()};
  } else {
    e.span = {p, p + utf8_char_len(s, p)};
    e.found = char_text(s, p);
  }
  e.expected = std::move(expected);
  return e;
}

// Of two errors the one further into the source survives; at the same place
// the expected items are joined and what was found stays.
void merge_into(SyntaxError& into, SyntaxError&& other) {
  if (other.span.start > into.span.start) {
    into = std::move(other);
  } else if (other.span.start == into.span.start) {
    append_expected(into.expected, other.expected);
  }
}

class LexRun {
 public:
  explicit LexRun(std::string_view src) : src_(src) { ctx_.src = src; }

  LexResult run();

 private:
  // `describe`: whether a failure builds its error, which only a kept
  // error needs.
  bool lex_token(std::size_t p, StepOk& ok, StepFailure& failure, bool describe);
  bool step_with_recovery(std::size_t p, StepOk& ok, StepFailure& failure, SyntaxError& pending);
  void keep_error(SyntaxError&& error) {
    if (errors_.size() < kReportsShown)
      errors_.push_back(std::move(error));
    else
      ++errors_not_kept_;
  }

  std::string_view src_;
  const std::vector<lex::TokenRule>& rules_ = lex::token_rules();
  const RuleDispatch& dispatch_ = rule_dispatch();
  lex::RuleContext ctx_;
  std::vector<SyntaxError> errors_;
  std::size_t errors_not_kept_ = 0;
};

bool LexRun::lex_token(std::size_t p, StepOk& ok, StepFailure& failure, bool describe) {
  std::size_t start = skip_whitespace(src_, p);
  ctx_.deep.reset();
  std::size_t end = kNoMatch;
  Token& token = ok.token.token;  // written in place; read by the caller only on success
  const auto& rules = rules_;
  const RuleDispatch::Entry& candidates =
      dispatch_.at(start < src_.size() ? static_cast<unsigned char>(src_[start]) : 0);
  for (std::uint8_t i = 0; i < candidates.count; ++i) {
    const lex::TokenRule& rule = rules[candidates.rules[i]];
    end = rule.match(ctx_, start);
    if (end != kNoMatch) {
      // Strings and columns keep the text between their delimiters, escapes as written.
      bool quoted = rule.kind == TokenKind::Str || rule.kind == TokenKind::Column;
      token.kind = rule.kind;
      token.text.assign(quoted ? src_.substr(start + 1, end - start - 2) : src_.substr(start, end - start));
      token.ch = 0;
      break;
    }
  }
  if (end == kNoMatch && start < src_.size() && lex::is_punctuation(src_[start])) {
    token = Token::punc(static_cast<unsigned char>(src_[start]));
    end = start + 1;
  }
  if (end == kNoMatch) {
    if (start < src_.size() && lex::is_identifier_start(src_[start])) {
      end = start + 1;
      while (end < src_.size() && lex::is_identifier_char(src_[end])) ++end;
      token = classify_identifier(src_.substr(start, end - start));
    }
  }
  if (end == kNoMatch) {
    failure.start = start;
    if (!describe) {
      failure.error = SyntaxError();
      return false;
    }
    // Every rule failed: what they offer, in try order.
    std::vector<ExpectedItem> offered;
    for (const auto& rule : lex::token_rules()) append_expected(offered, {ExpectedItem{ExpectedItem::Kind::Label, rule.label}});
    append_expected(offered, {ExpectedItem{ExpectedItem::Kind::Label, "punctuation"}});
    append_expected(offered, {ExpectedItem{ExpectedItem::Kind::Label, "identifier"}});
    failure.start = start;
    failure.error = error_at(src_, start, std::move(offered));
    if (ctx_.deep) merge_into(failure.error, error_at(src_, ctx_.deep->pos, std::move(ctx_.deep->expected)));
    return false;
  }
  ok.token.span = Span{start, end};
  ok.next = skip_whitespace(src_, end);
  return true;
}

// One step; when it fails, characters are skipped one at a time until a
// token can be read again, and the first failure is recorded once.
bool LexRun::step_with_recovery(std::size_t p, StepOk& ok, StepFailure& failure, SyntaxError& pending) {
  if (lex_token(p, ok, failure, errors_.size() < kReportsShown)) return true;
  pending = std::move(failure.error);
  std::size_t q = p;
  for (;;) {
    // Every position up to the failed start skips to that same start and fails
    // the same way, so the retry can begin there.
    if (failure.start > q) q = failure.start;
    if (q >= src_.size()) return false;
    q += utf8_char_len(src_, q);
    if (lex_token(q, ok, failure, false)) {
      keep_error(std::move(pending));
      return true;
    }
  }
}

LexResult LexRun::run() {
  LexResult result;
  std::vector<SpannedToken> tokens;
  std::size_t pos = 0;
  StepOk ok;
  StepFailure failure;  // reused: most steps do not fail
  SyntaxError pending;
  for (;;) {
    if (!step_with_recovery(pos, ok, failure, pending)) break;
    tokens.push_back(std::move(ok.token));
    pos = ok.next;
  }
  if (pos < src_.size()) {
    SyntaxError merged = std::move(pending);
    merge_into(merged, error_at(src_, pos, {ExpectedItem{ExpectedItem::Kind::EndOfInput, {}}}));
    keep_error(std::move(merged));
  } else {
    result.tokens = std::move(tokens);
  }
  result.errors = std::move(errors_);
  result.errors_not_kept = errors_not_kept_;
  return result;
}

}  // namespace

LexResult lex_source(std::string_view source) {
  std::size_t bad = first_invalid_utf8(source);
  if (bad != std::string_view::npos) {
    char found[8];
    std::snprintf(found, sizeof found, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(source[bad])));
    SyntaxError e;
    e.span = {bad, bad + 1};
    e.found = found;
    e.expected = {ExpectedItem{ExpectedItem::Kind::Label, "valid UTF-8 text"}};
    LexResult result;
    result.errors.push_back(std::move(e));
    return result;
  }
  return LexRun(source).run();
}

}  // namespace brumo
