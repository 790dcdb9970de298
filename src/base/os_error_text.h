// The operating system's texts for an error number, in the two forms the
// engine shows them.
#pragma once

#include <string>

namespace brumo {

// "No such file or directory (os error 2)": handles, sockets, imports.
std::string os_error_text(int error);

// "No such file or directory": the file built-ins.
std::string strerror_text(int error);

}  // namespace brumo
