#include "eval/query_entry.h"

namespace brumo {

// Queries are planned by the query layer; until it is in the tree a query
// node is refused after its source has been evaluated.
Result<OmbraObj> evaluate_query(const std::shared_ptr<HostCore>&, Stack&, const node::Query&, const OmbraObj&,
                                std::string_view) {
  return BrumoErr::NotYetImplemented("query");
}

}  // namespace brumo
