/*
 * Classifies identifier text through one hash map, built on first use from the word lists below
 * and only read after that. Both public functions ask the same map, so they agree on what an
 * operator word is; a word not in it is an ordinary identifier.
 */
#include "syntax/identifier_words.h"

#include <unordered_map>

namespace brumo {

namespace {

struct Keyword {
  std::string_view word;
  TokenKind kind;
};

constexpr Keyword kKeywords[] = {
    {"function", TokenKind::Fn}, {"if", TokenKind::If},         {"else", TokenKind::Else},
    {"while", TokenKind::While}, {"try", TokenKind::Try},       {"catch", TokenKind::Catch},
    {"return", TokenKind::Return}, {"raise", TokenKind::Raise}, {"select", TokenKind::Select},
    {"update", TokenKind::Update}, {"delete", TokenKind::Delete}, {"by", TokenKind::By},
    {"from", TokenKind::From},   {"where", TokenKind::Where},   {"limit", TokenKind::Limit},
};

// Words that read as dyadic operators wherever a plain identifier stands.
constexpr std::string_view kOperatorWords[] = {
    "as",      "bottom",  "corr",   "cov0",   "cov1",    "cross",    "differ", "div",    "each",   "emean",
    "equal",   "estd",    "evar",   "explode", "extend", "fby",      "gather", "hstack", "in",     "intersect",
    "join",    "like",    "log",    "matches", "mmax",   "mmean",    "mmedian", "mmin",  "mod",    "mskew",
    "mstd0",   "mstd1",   "msum",   "mvar0",  "mvar1",   "pad",      "parallel", "pow",  "quantile", "reshape",
    "rotate",  "round",   "set",    "shift",  "split",   "ss",       "ssr",    "sub",    "top",    "union",
    "upsert",  "vstack",  "within", "wmean",  "wsum",    "xasc",     "xbar",   "xdesc",  "xrename", "xreorder",
};

enum class WordClass { Keyword, Boolean, Operator };

// The kind alone would do for the token; cls also tells which words keep their text and which
// count as operators.
struct WordInfo {
  WordClass cls;
  TokenKind kind;
};

// Never destroyed: connection threads may still be lexing while the
// process runs its exit handlers.
const std::unordered_map<std::string_view, WordInfo>& word_table() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, WordInfo>();
    // emplace() leaves an existing entry alone, so a word in several lists would keep its first
    // meaning: keyword, then boolean, then operator. The keys are views of string literals, which
    // live as long as the program.
    for (const auto& k : kKeywords) t->emplace(k.word, WordInfo{WordClass::Keyword, k.kind});
    t->emplace("true", WordInfo{WordClass::Boolean, TokenKind::Bool});
    t->emplace("false", WordInfo{WordClass::Boolean, TokenKind::Bool});
    for (auto w : kOperatorWords) t->emplace(w, WordInfo{WordClass::Operator, TokenKind::Op});
    return t;
  }();
  return *table;
}

}  // namespace

Token classify_identifier(std::string_view word) {
  const auto& table = word_table();
  auto it = table.find(word);
  if (it == table.end()) return Token::with_text(TokenKind::Id, word);
  // A keyword is fully told by its kind. Booleans and operator words keep their text, since Bool
  // alone cannot tell true from false.
  if (it->second.cls == WordClass::Keyword) return Token::bare(it->second.kind);
  return Token::with_text(it->second.kind, word);
}

bool is_operator_word(std::string_view word) {
  auto it = word_table().find(word);
  // Keywords and booleans are in the table too, so finding the word is not enough.
  return it != word_table().end() && it->second.cls == WordClass::Operator;
}

}  // namespace brumo
