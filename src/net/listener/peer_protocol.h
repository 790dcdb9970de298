// What the inbound request loop needs from a wire protocol: its header, how
// a body is read, and how answers are written. The q and the brumo protocol
// each implement it; the loop itself is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "wire/byte_stream.h"

namespace brumo {

// A request header: the message type byte and what the body needs.
struct PeerHeader {
  uint8_t type = 0;
  uint64_t body_length = 0;
  uint8_t compression = 0;
};

class PeerProtocol {
 public:
  virtual ~PeerProtocol() = default;
  virtual size_t header_size() const = 0;
  // A header that cannot introduce a body (a bad type byte, a q length
  // below the header's own) is an error; the loop then ends.
  virtual Result<PeerHeader> parse_header(std::span<const uint8_t> header) const = 0;
  virtual Result<OmbraObj> read_body(wire::WireReader& stream, const PeerHeader& header) const = 0;
  // The complete response message carrying an error text.
  virtual std::vector<uint8_t> error_response(std::string_view text) const = 0;
  // Writes a success response; a value that cannot be encoded is answered
  // with an error response instead.
  virtual Status write_result(wire::WireWriter& stream, const OmbraObj& value, bool peer_is_local) const = 0;
  // The debug texts around an evaluation; an empty text logs nothing.
  virtual std::string_view before_eval_log() const = 0;
  virtual std::string_view after_eval_log() const = 0;
};

const PeerProtocol& q_protocol();
const PeerProtocol& brumo_protocol();

// The largest request body a peer may announce; a longer one ends the
// connection before any of it is read.
inline constexpr uint64_t kMaxRequestBytes = uint64_t{1} << 30;

}  // namespace brumo
