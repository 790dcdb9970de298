// Equality of two short texts (variable names) compared inline: names are
// mostly a few bytes, where a call to memcmp costs more than the compare.
#pragma once

#include <cstddef>
#include <string>

namespace brumo {

[[gnu::always_inline]] inline bool same_text(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

}  // namespace brumo
