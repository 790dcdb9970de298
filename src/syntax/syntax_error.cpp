/*
 * Turns syntax error records into report texts and merges lists of expected items. reason_text
 * builds the found/expected clause, taking the wording of an expected item from expected_item_text
 * and a shortened found text from shown_found. message_text starts from that reason and appends
 * the contexts in stored order, while append_expected prepares the list that reason_text later
 * prints.
 */
#include "syntax/syntax_error.h"

#include <algorithm>

namespace brumo {

std::string expected_item_text(const ExpectedItem& item) {
  switch (item.kind) {
    case ExpectedItem::Kind::Token:
    case ExpectedItem::Kind::Identifier: return "'" + item.text + "'";
    case ExpectedItem::Kind::Label: return item.text;
    case ExpectedItem::Kind::Any: return "any";
    case ExpectedItem::Kind::SomethingElse: return "something else";
    case ExpectedItem::Kind::EndOfInput: return "end of input";
  }
  return "something else";
}

namespace {

// A found item is the text of one token, which can be as long as the
// source (a huge string literal); the message shows its start.
constexpr std::size_t kFoundShownBytes = 200;

std::string shown_found(const std::string& found) {
  if (found.size() <= kFoundShownBytes) return found;
  // The cut moves back to the start of a character: if a three-byte one fills bytes 199 to 201,
  // byte 200 is a continuation byte, so cut drops to 199 and the whole character is left out.
  std::size_t cut = kFoundShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(found[cut]) & 0xC0) == 0x80) --cut;
  return found.substr(0, cut) + "\u2026";
}

}  // namespace

std::string reason_text(const SyntaxError& error) {
  if (error.is_custom) return error.custom_message;
  std::string out = "found ";
  out += error.found ? "'" + shown_found(*error.found) + "'" : std::string("end of input");
  out += " expected ";
  const auto& items = error.expected;
  if (items.empty()) {
    out += "something else";
  } else if (items.size() == 1) {
    out += expected_item_text(items[0]);
  } else {
    // Stops before the last item, which gets the "or": two items read "a, or b", with the comma
    // kept.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      out += expected_item_text(items[i]);
      out += ", ";
    }
    out += "or ";
    out += expected_item_text(items.back());
  }
  return out;
}

std::string message_text(const SyntaxError& error) {
  std::string out = reason_text(error);
  for (const auto& context : error.contexts) {
    out += " in ";
    out += context.label;
    out += " at ";
    out += std::to_string(context.span.start);
    out += "..";
    out += std::to_string(context.span.end);
  }
  return out;
}

// Keeps the order of first appearance; repeats inside other are dropped too, because each search
// sees the items just added.
void append_expected(std::vector<ExpectedItem>& into, const std::vector<ExpectedItem>& other) {
  for (const auto& item : other)
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
}

}  // namespace brumo
