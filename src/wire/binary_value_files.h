// wbin and rbin: one value saved in a file as its brumo value record (no
// header of its own), and read back.
#pragma once

#include "value/func.h"

namespace brumo::wire {

Result<OmbraObj> wbin(Args args);
Result<OmbraObj> rbin(Args args);

}  // namespace brumo::wire
