// The compression tier of columnar payloads, chosen once per process from
// BRUMO_NETWORK_BANDWIDTH: a low bandwidth figure buys the strongest
// compression, a middle one the fastest codec, a high one none.
#include <cstdlib>
#include <mutex>

#include "wire/serde9.h"
#include "wire/wire_utf8.h"

namespace brumo::wire::serde9 {
namespace {

// An optional '+' and decimal digits only; anything else, or a number
// beyond 64 bits, reads as 1000.
uint64_t parse_bandwidth(const char* s) {
  constexpr uint64_t kFallback = 1000;
  if (*s == '+') ++s;
  if (*s == '\0') return kFallback;
  uint64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return kFallback;
    const uint64_t digit = static_cast<uint64_t>(*s - '0');
    if (v > (UINT64_MAX - digit) / 10) return kFallback;
    v = v * 10 + digit;
  }
  return v;
}

const BandwidthTier& process_tier() {
  static std::once_flag once;
  static BandwidthTier tier;
  std::call_once(once, [] { tier = bandwidth_tier(std::getenv("BRUMO_NETWORK_BANDWIDTH")); });
  return tier;
}

}  // namespace

BandwidthTier bandwidth_tier(const char* value) {
  if (value == nullptr || !is_valid_utf8(value)) return {IpcCompression::Zstd, 487};
  const uint64_t v = parse_bandwidth(value);
  if (v <= 1000) return {IpcCompression::Zstd, 487};
  if (v <= 2500) return {IpcCompression::Lz4Frame, 647};
  return {IpcCompression::None, 1009};
}

IpcCompression ipc_compression() { return process_tier().compression; }
uint64_t size_factor() { return process_tier().factor; }

}  // namespace brumo::wire::serde9
