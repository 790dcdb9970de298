// Handle addresses carry passwords ("q://host:port:user:password", also the
// "q://user:password@host:port" form). Texts shown to people (errors,
// reports, log records) show "***" in their place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brumo {

struct MaskedText {
  std::string text;
  // The byte ranges [first, second) of the original text that became "***",
  // in order.
  std::vector<std::pair<size_t, size_t>> cuts;

  // Where an offset of the original text lies in the masked one; an offset
  // inside a cut goes to the cut's start.
  size_t map(size_t offset) const;
};

MaskedText mask_credentials_mapped(std::string_view text);
std::string mask_credentials(std::string_view text);

}  // namespace brumo
