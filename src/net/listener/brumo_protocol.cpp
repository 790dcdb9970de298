// brumo peers: 16-byte headers and brumo value records.
#include "engine/log_facade.h"
#include "net/listener/peer_protocol.h"
#include "wire/brumo_message.h"

namespace brumo {
namespace {

// Keeps no fields of its own, so the one instance handed out by brumo_protocol can serve many
// connection threads at once.
class BrumoProtocol final : public PeerProtocol {
 public:
  size_t header_size() const override { return wire::kBrumoHeaderSize; }

  Result<PeerHeader> parse_header(std::span<const uint8_t> header) const override {
    // first<>() needs at least kBrumoHeaderSize bytes; serve_one meets this by sizing its buffer
    // with header_size().
    BRUMO_ASSIGN_OR_RETURN(auto parsed, wire::parse_brumo_header(header.first<wire::kBrumoHeaderSize>()));
    return PeerHeader{static_cast<uint8_t>(parsed.type), parsed.length, 0};
  }

  Result<OmbraObj> read_body(wire::WireReader& stream, const PeerHeader& header) const override {
    return wire::read_brumo_message(stream, header.body_length);
  }

  std::vector<uint8_t> error_response(std::string_view text) const override {
    return wire::serde9::error_response(text);
  }

  Status write_result(wire::WireWriter& stream, const OmbraObj& value, bool peer_is_local) const override {
    // The whole value is serialized before any byte is written, so a failure can still be answered
    // with a complete error response. The flag asks for compression only when the peer is not
    // local.
    auto segments = wire::serde9::serialize(value, !peer_is_local);
    if (!segments.ok()) {
      const std::string text = segments.error().message();
      // The status returned is that of this write: an error response that got through counts as
      // success, and the failed serialization shows up in the log alone.
      auto written = stream.write_all(error_response(text));
      log_record(LogLevel::Error, "brumo_core::utils", "failed to serialize response: " + text);
      return written;
    }
    return wire::write_brumo_header(stream, *segments, wire::MessageType::Response);
  }

  std::string_view before_eval_log() const override { return "eval brumo IPC message: "; }
  // An empty text makes serve_one skip its debug record of the result.
  std::string_view after_eval_log() const override { return ""; }
};

}  // namespace

const PeerProtocol& brumo_protocol() {
  static const auto& protocol = *new BrumoProtocol();  // used by connection threads until the process ends
  return protocol;
}

}  // namespace brumo
