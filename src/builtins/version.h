// The engine's version, as `.os.version` reports it; the same as the
// package version in pyproject.toml (a test keeps the two equal).
#pragma once

namespace brumo {

inline constexpr const char* kCorehostVersion = "0.1.0";

}  // namespace brumo
