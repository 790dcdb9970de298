#include "frame/exec/group/grouped_rows.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>

#include "frame/column/arrow_status.h"
#include "frame/column/view_columns.h"

namespace brumo::frame {
namespace cp = arrow::compute;

Result<GroupedFrame> gather_groups(const DataFrame& df, const GroupIds& groups,
                                   const std::vector<std::string>* columns) {
  GroupedFrame out;
  out.offsets.assign(static_cast<size_t>(groups.count) + 1, 0);
  for (uint32_t id : groups.ids) ++out.offsets[id + 1];
  for (size_t g = 1; g < out.offsets.size(); ++g) out.offsets[g] += out.offsets[g - 1];
  // A stable counting sort: rows ascending within their group.
  std::vector<int64_t> next(out.offsets.begin(), out.offsets.end() - 1);
  std::shared_ptr<arrow::Buffer> buffer;
  FRAME_ASSIGN_OR_RETURN(buffer, arrow::AllocateBuffer(static_cast<int64_t>(groups.ids.size() * sizeof(int64_t))));
  auto* order = reinterpret_cast<int64_t*>(buffer->mutable_data());
  for (size_t i = 0; i < groups.ids.size(); ++i) order[next[groups.ids[i]]++] = static_cast<int64_t>(i);
  out.order = std::make_shared<arrow::Int64Array>(static_cast<int64_t>(groups.ids.size()), buffer);

  if (!columns) {
    // Nothing read but the rows' count: a table of no columns, as high.
    out.sorted = DataFrame(arrow::Table::Make(arrow::schema({}), std::vector<std::shared_ptr<arrow::ChunkedArray>>{},
                                              static_cast<int64_t>(groups.ids.size())));
    return out;
  }
  std::shared_ptr<arrow::Table> table = df.table();
  if (!columns->empty()) {
    // A name not found once (absent, or repeated) gathers the whole table.
    std::vector<int> indices;
    for (const auto& name : *columns) indices.push_back(table->schema()->GetFieldIndex(name));
    if (std::find(indices.begin(), indices.end(), -1) == indices.end()) {
      FRAME_ASSIGN_OR_RETURN(table, table->SelectColumns(indices));
    }
  }
  // Grouping may have kept text views as stored; gathering takes plain ones.
  BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(DataFrame(table)));
  FRAME_ASSIGN_OR_RETURN(auto taken, cp::Take(plain.table(), out.order));
  out.sorted = DataFrame(taken.table());
  return out;
}

}  // namespace brumo::frame
