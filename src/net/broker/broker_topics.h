// The broker's registry: who subscribed to which topic, and with which
// one-column filter.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace brumo {

// Rows pass when their value in `column` is one of `values`. Two filters
// with equal keys select the same rows, so a publish encodes one payload
// per key.
struct SubscriberFilter {
  std::string column;
  std::string key;  // column, 0x00, the sorted distinct values joined by 0x01
  std::set<std::string> values;
};

struct Subscriber {
  std::optional<SubscriberFilter> filter;  // none: the whole table
  int64_t handle = 0;
};

}  // namespace brumo
