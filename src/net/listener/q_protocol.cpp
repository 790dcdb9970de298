// q peers: 8-byte headers, q objects, q error objects as error answers.
#include <functional>

#include "engine/log_facade.h"
#include "eval/worker_pool.h"
#include "net/handles/pool_runner.h"
#include "net/listener/peer_protocol.h"
#include "wire/q_message.h"

namespace brumo {
namespace {

class QProtocol final : public PeerProtocol {
 public:
  size_t header_size() const override { return wire::kQHeaderSize; }

  Result<PeerHeader> parse_header(std::span<const uint8_t> header) const override {
    // The type byte is read before the span is narrowed, so the caller must pass at least
    // header_size() bytes.
    if (header[1] > 2) return BrumoErr::Err("invalid message type " + std::to_string(header[1]));
    BRUMO_ASSIGN_OR_RETURN(auto parsed, wire::parse_q_header(header.first<wire::kQHeaderSize>()));
    // The length in a q header counts the header itself, so a total of 20 bytes leaves a body of
    // 12.
    return PeerHeader{parsed.type, parsed.total_length - wire::kQHeaderSize, parsed.compression};
  }

  Result<OmbraObj> read_body(wire::WireReader& stream, const PeerHeader& header) const override {
    return wire::read_q_message(stream, header.body_length, header.compression, &pool_runner());
  }

  // Builds the message by hand: the 8-byte header, the error type byte, the text and its closing
  // zero. The text "type" gives 8 + 2 + 4 = 14 bytes. The length field has only 32 bits, so a
  // larger total is capped there and the text is cut to match.
  std::vector<uint8_t> error_response(std::string_view text) const override {
    const uint64_t total = wire::kQHeaderSize + 2 + text.size();
    const uint32_t length = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
    std::vector<uint8_t> out{1, 2, 0, 0};
    // Low byte first, to agree with the leading 1 that marks the message as little-endian.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));
    out.push_back(128);
    // The text ends at the zero byte on the wire; cut it where it would not fit.
    const size_t keep = std::min<size_t>(text.size(), length - wire::kQHeaderSize - 2);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(keep));
    out.push_back(0);
    return out;
  }

  Status write_result(wire::WireWriter& stream, const OmbraObj& value, bool peer_is_local) const override {
    auto sent = wire::write_q_message(stream, value, wire::MessageType::Response, peer_is_local, &pool_runner());
    // A refusal concerns the value, so the peer still gets an answer on the same stream; a failed
    // write comes back through the returned status instead.
    if (!sent.refused.ok()) return stream.write_all(error_response(sent.refused.error().message()));
    return sent.written;
  }

  std::string_view before_eval_log() const override { return "evaluate q IPC message: "; }
  std::string_view after_eval_log() const override { return "evaluated result: "; }
};

}  // namespace

const PeerProtocol& q_protocol() {
  static const auto& protocol = *new QProtocol();  // used by connection threads until the process ends
  return protocol;
}

}  // namespace brumo
