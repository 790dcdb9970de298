// A small JSON reader for the package index files. It keeps what the
// lookups need: objects (members in document order) and strings; every
// other value is recognised and kept only as "other".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brumo {

struct JsonValue {
  enum class Type { Object, String, Other };
  Type type = Type::Other;
  std::string text;                                     // String
  std::vector<std::pair<std::string, JsonValue>> members;  // Object

  // The member of an object with that key (the first one), or null.
  const JsonValue* member(std::string_view key) const;
};

// The document, or nothing when it is not well-formed JSON (or nests too
// deeply).
std::optional<JsonValue> parse_json(std::string_view text);

}  // namespace brumo
