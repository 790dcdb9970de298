#include "base/os_error_text.h"

#include <cstring>

namespace brumo {

std::string os_error_text(int error) { return strerror_text(error) + " (os error " + std::to_string(error) + ")"; }

std::string strerror_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in the buffer;
  // unlike strerror it is safe on any thread.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace brumo
