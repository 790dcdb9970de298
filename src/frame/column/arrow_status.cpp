#include "frame/column/arrow_status.h"

namespace brumo::frame {

// Arrow's own message travels as a plain Err, without Arrow's code prefix.
BrumoErr from_arrow(const arrow::Status& status) { return BrumoErr::Err(status.message()); }

}  // namespace brumo::frame
