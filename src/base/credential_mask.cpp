#include "base/credential_mask.h"

#include <cstddef>

namespace brumo {
namespace {

constexpr std::string_view kMask = "***";

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// An address ends where the text around it takes over: quotes, blanks and
// control characters. Colons, '@' and other marks belong to the password.
bool ends_address(char c) {
  return c == '"' || c == '\'' || c == '`' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
}

// The ranges of `address` (the text after "://") that hold a password.
void password_ranges(std::string_view address, size_t base, std::vector<std::pair<size_t, size_t>>& out) {
  std::vector<std::pair<size_t, size_t>> found;
  size_t limit = address.size();
  // host:port:user:password, the password being all after the third colon.
  size_t colon = std::string_view::npos;
  size_t seen = 0;
  for (size_t i = 0; i < address.size() && seen < 3; ++i)
    if (address[i] == ':' && ++seen == 3) colon = i;
  if (colon != std::string_view::npos && colon + 1 < address.size()) {
    found.emplace_back(colon + 1, address.size());
    limit = colon + 1;
  }
  // user:password@host, in what is left before that.
  const std::string_view head = address.substr(0, limit);
  const size_t at = head.rfind('@');
  if (at != std::string_view::npos) {
    const size_t first = head.find(':');
    if (first != std::string_view::npos && first < at && first + 1 < at)
      found.insert(found.begin(), {first + 1, at});
  }
  // The usage text "host:port[:user:password]" holds no secret.
  for (auto [from, to] : found)
    if (address.substr(from, to - from) != "password]") out.emplace_back(base + from, base + to);
}

}  // namespace

size_t MaskedText::map(size_t offset) const {
  // Cuts may be shorter than the mask: the shift is signed.
  std::ptrdiff_t shift = 0;
  for (auto [from, to] : cuts) {
    if (offset < from) break;
    if (offset < to) return static_cast<size_t>(static_cast<std::ptrdiff_t>(from) - shift);
    shift += static_cast<std::ptrdiff_t>(to - from) - static_cast<std::ptrdiff_t>(kMask.size());
  }
  return static_cast<size_t>(static_cast<std::ptrdiff_t>(offset) - shift);
}

MaskedText mask_credentials_mapped(std::string_view text) {
  MaskedText masked;
  size_t search = 0;
  for (;;) {
    const size_t sep = text.find("://", search);
    if (sep == std::string_view::npos) break;
    size_t scheme = sep;
    while (scheme > 0 && is_scheme_char(text[scheme - 1])) --scheme;
    size_t end = sep + 3;
    while (end < text.size() && !ends_address(text[end])) ++end;
    // File addresses name paths, whose colons are no separators.
    if (scheme < sep && text.substr(scheme, sep - scheme) != "file")
      password_ranges(text.substr(sep + 3, end - sep - 3), sep + 3, masked.cuts);
    search = end > sep + 3 ? end : sep + 3;
  }
  if (masked.cuts.empty()) {
    masked.text = std::string(text);
    return masked;
  }
  size_t at = 0;
  for (auto [from, to] : masked.cuts) {
    masked.text.append(text.substr(at, from - at));
    masked.text.append(kMask);
    at = to;
  }
  masked.text.append(text.substr(at));
  return masked;
}

std::string mask_credentials(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return std::string(text);
  return mask_credentials_mapped(text).text;
}

}  // namespace brumo
