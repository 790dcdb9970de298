/*
 * Decides from a client's first bytes whether it may connect, touching nothing but the log. The
 * version is read from the end of the bytes, and the text before it is cleaned and split into user
 * and password. Version, user list and password must all pass; a failure of any kind yields the
 * same refused result, so the caller cannot tell the causes apart.
 */
#include "net/listener/handshake.h"

#include <algorithm>

#include "engine/log_facade.h"
#include "syntax/utf8_text.h"
#include "wire/wire_utf8.h"

namespace brumo {
namespace {

HandshakeResult refused(uint8_t version = 0) {
  HandshakeResult result;
  result.version = version;
  return result;
}

// Compares without stopping at the first difference, so the time taken
// does not tell how much of a guessed password was right.
bool same_secret(std::string_view a, std::string_view b) {
  // Different lengths set diff from the start, so "abc" against "abcd" fails although the three
  // compared bytes match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Valid UTF-8 with bad sequences replaced, and Unicode white space trimmed
// from both ends.
std::string trimmed_text(std::span<const uint8_t> bytes) {
  const std::string text =
      wire::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t space = whitespace_len(text, begin);
    if (space == 0) break;
    begin += space;
  }
  // For " a b " begin is 1 and end moves to 2 after 'a' and 4 after 'b'; the last space leaves it
  // there, giving "a b". Inner white space is thus kept, and a text of white space alone gives an
  // empty string.
  size_t end = begin;  // just past the last character that is not white space
  for (size_t pos = begin; pos < text.size();) {
    const size_t space = whitespace_len(text, pos);
    // At least one byte is stepped over each time, so the loop must end.
    const size_t step = space != 0 ? space : std::max<size_t>(1, utf8_char_len(text, pos));
    pos += step;
    if (space == 0) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

HandshakeResult judge_handshake(std::span<const uint8_t> bytes, const std::vector<std::string>& users,
                                const std::string& token, const std::string& peer) {
  if (bytes.size() < 2) {
    log_record(LogLevel::Error, kCorehostLogTarget, "auth token too short (" + std::to_string(bytes.size()) + " bytes)");
    return refused();
  }
  // In "bob:pw" followed by bytes 3 and 0, eight in all, index 6 holds version 3 and the first six
  // bytes are the credentials.
  const uint8_t version = bytes[bytes.size() - 2];
  const std::string credentials = trimmed_text(bytes.first(bytes.size() - 2));
  if (version <= 2) {
    log_record(LogLevel::Error, kCorehostLogTarget,
               peer + " with version " + std::to_string(version) + " is not supported");
    return refused();
  }
  log_info(peer + " with version " + std::to_string(version) + " connected");
  // Only the first colon splits, so "bob:a:b" has the password "a:b". Without a colon the whole
  // text is the user and the password is empty.
  const size_t colon = credentials.find(':');
  std::string user = credentials.substr(0, colon);
  const std::string_view password =
      colon == std::string::npos ? std::string_view() : std::string_view(credentials).substr(colon + 1);
  log_info("validating auth token for user '" + user + "'");
  // An empty users list admits any name; the password is still compared.
  bool listed = users.empty();
  for (const auto& allowed : users) listed = listed || allowed == user;
  if (!listed || !same_secret(password, token)) return refused();
  HandshakeResult result;
  result.user = std::move(user);
  result.accepted = true;
  result.version = version;
  return result;
}

}  // namespace brumo
