/*
 * Copies a text byte by byte in one pass, leaving out complete colour sequences and keeping
 * incomplete or different escape sequences as they are.
 */
#include "net/listener/colour_codes.h"

namespace brumo {

std::string strip_colour_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      // "\x1B[1;31mred" becomes "red"; "\x1B[2K" stays whole because 'K' follows the digits.
      if (j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace brumo
