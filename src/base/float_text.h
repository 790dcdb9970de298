// Float texts as values print them: the shortest digits that read back as
// the same value of the float's own width, laid out without an exponent.
#pragma once

#include <string>

namespace brumo {

// 1.0 -> "1", 0.1 -> "0.1", 1e20 -> "100000000000000000000",
// 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN", infinities "inf"/"-inf".
std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace brumo
