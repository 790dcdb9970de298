#include "engine/parse_entry.h"

namespace brumo {

// The grammars and the lowering into statements are joined here once they
// are in the tree; until then every text is refused.
Result<std::shared_ptr<const NodeList>> parse_source(const std::string&, const std::string&, size_t) {
  return BrumoErr::NotYetImplemented("parse_source");
}

}  // namespace brumo
