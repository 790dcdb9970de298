// UTF-8 checks for texts that arrive from peers and files.
#pragma once

#include "base/utf8_text.h"

namespace brumo::wire {

using brumo::is_valid_utf8;
using brumo::utf8_lossy;
using brumo::utf8_sequence_len;

}  // namespace brumo::wire
