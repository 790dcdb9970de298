// One broker delivery as it goes out: the async brumo header and the
// payload's segments, the small segments joined with the header into one
// buffer and the large ones sent from where they lie, so that a delivery
// leaves in one gathered write. It is made once per payload and shared,
// unchanged, by every subscriber and queue it goes to.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "wire/byte_stream.h"
#include "wire/serde9.h"

namespace brumo {

class DeliveryMessage {
 public:
  static std::shared_ptr<const DeliveryMessage> make(const wire::serde9::Segments& payload);

  // Every byte of the delivery, header first, in one gathered write.
  Status write(wire::WireWriter& out) const { return out.write_all_pieces(pieces_); }
  std::span<const std::span<const uint8_t>> pieces() const { return pieces_; }

 private:
  std::vector<std::vector<uint8_t>> joined_;
  wire::serde9::Segments kept_;
  std::vector<std::span<const uint8_t>> pieces_;
};

}  // namespace brumo
