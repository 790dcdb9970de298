#include "frame/column/view_columns.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"

namespace brumo::frame {
namespace cp = arrow::compute;

namespace {

// The type with every view type in it, nested ones included, replaced by
// its plain counterpart; nullptr when it holds none.
std::shared_ptr<arrow::DataType> plain_type(const std::shared_ptr<arrow::DataType>& type) {
  switch (type->id()) {
    case arrow::Type::STRING_VIEW: return arrow::utf8();
    case arrow::Type::BINARY_VIEW: return arrow::binary();
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST: {
      const auto& list = static_cast<const arrow::BaseListType&>(*type);
      auto item = plain_type(list.value_type());
      if (item == nullptr) return nullptr;
      auto field = list.value_field()->WithType(item);
      return type->id() == arrow::Type::LIST ? arrow::list(field) : arrow::large_list(field);
    }
    default: return nullptr;
  }
}

}  // namespace

Result<std::shared_ptr<arrow::ChunkedArray>> without_views(const std::shared_ptr<arrow::ChunkedArray>& column) {
  auto target = plain_type(column->type());
  if (target == nullptr) return column;
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(column), target));
  return cast.chunked_array();
}

Result<DataFrame> without_views(const DataFrame& df) {
  bool any = false;
  for (const auto& f : df.table()->schema()->fields()) any = any || plain_type(f->type()) != nullptr;
  if (!any) return df;
  std::vector<Series> columns;
  for (const auto& c : df.columns()) {
    BRUMO_ASSIGN_OR_RETURN(auto data, without_views(c.data()));
    columns.emplace_back(c.name(), data);
  }
  return DataFrame::from_columns(columns);
}

Result<Series> without_views(const Series& series) {
  BRUMO_ASSIGN_OR_RETURN(auto data, without_views(series.data()));
  return Series(series.name(), data);
}

}  // namespace brumo::frame
