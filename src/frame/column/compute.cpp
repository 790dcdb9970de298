#include "frame/column/compute.h"

#include <arrow/compute/initialize.h>

#include <mutex>

#include "frame/column/arrow_status.h"

namespace brumo::frame {

Status ensure_compute() {
  static std::once_flag once;
  static arrow::Status* outcome = new arrow::Status();  // never destroyed: read by engine threads at exit
  std::call_once(once, [] { *outcome = arrow::compute::Initialize(); });
  return to_status(*outcome);
}

}  // namespace brumo::frame
