// A partitioned table on disk known to the engine. The value type carries
// it (shared) so that the language can pass it around and print it; the
// query layer loads and scans it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace arrow {
class Schema;
}

namespace brumo {

enum class DfType : uint8_t { Single, ByDate, ByYear };

// "Single", "ByDate" or "ByYear".
const char* df_type_text(DfType type);

struct PartitionedDataFrame {
  std::string name;
  DfType df_type = DfType::Single;
  std::string path;
  std::vector<int32_t> pars;  // sorted partition keys
  std::shared_ptr<arrow::Schema> empty_schema;

  // Everything but the schema: two loads of one table are the same table.
  bool operator==(const PartitionedDataFrame& other) const {
    return name == other.name && df_type == other.df_type && path == other.path && pars == other.pars;
  }
};

}  // namespace brumo
