/*
 * Supplies log bytes in order, straight from a descriptor or through zlib's inflate, and builds
 * the larger reads on top. A source returns whatever one step yields, and 0 for a non-empty
 * request means the stream has ended. The helpers loop over that, so a short count from them also
 * means the end, not a slow read.
 */
#include "net/logs/log_source.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "net/handles/tcp_stream.h"

namespace brumo {

Result<size_t> FdSource::read_some(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return BrumoErr::Err(os_error_text(errno));
  }
}

namespace {

constexpr size_t kGzipBufferSize = 32768;

class GzipSource : public LogSource {
 public:
  explicit GzipSource(int fd) : file_(fd), input_(kGzipBufferSize) {}
  ~GzipSource() override {
    if (started_) ::inflateEnd(&z_);
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  Result<size_t> read_some(std::span<uint8_t> out) override {
    if (out.empty() || finished_) return size_t{0};
    // Starting the decoder here lets a failure come back as a Result; started_ then tells the
    // destructor whether there is zlib state to free.
    if (!started_) {
      z_ = z_stream{};
      // 16 + window bits: expect the gzip wrapper, not a zlib one.
      if (::inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return BrumoErr::Err("failed to start gzip decoder");
      started_ = true;
    }
    for (;;) {
      if (z_.avail_in == 0) {
        BRUMO_ASSIGN_OR_RETURN(size_t got, file_.read_some(input_));
        if (got == 0) {
          // Running out of input is a clean end only right after a complete member. Anywhere else,
          // an empty file included, the stream is cut short.
          if (between_members_) {
            finished_ = true;
            return size_t{0};
          }
          return BrumoErr::Err("unexpected end of gzip stream");
        }
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      between_members_ = false;
      // avail_out is a 32-bit count, so a larger request is capped at 1 GiB and the caller asks
      // again.
      const size_t room = std::min<size_t>(out.size(), 1u << 30);
      z_.next_out = out.data();
      z_.avail_out = static_cast<uInt>(room);
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      const size_t produced = room - z_.avail_out;
      // The reset keeps next_in and avail_in, so bytes of a following member that are already
      // buffered are not lost.
      if (rc == Z_STREAM_END) {
        // Another member may follow; start it afresh on the next read.
        if (::inflateReset(&z_) != Z_OK) return BrumoErr::Err("failed to restart gzip decoder");
        between_members_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return BrumoErr::Err(std::string("corrupt gzip stream: ") + (z_.msg ? z_.msg : "invalid data"));
      }
      // A pass may consume only header or trailer bytes. The loop then goes on, because returning
      // 0 would read as the end.
      if (produced > 0) return produced;
      if (rc == Z_BUF_ERROR && z_.avail_in != 0) return BrumoErr::Err("corrupt gzip stream: no progress");
    }
  }

 private:
  FdSource file_;
  std::vector<uint8_t> input_;
  z_stream z_{};
  bool started_ = false;
  bool between_members_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<LogSource> make_gzip_source(int fd) { return std::make_unique<GzipSource>(fd); }

Result<size_t> read_fully(LogSource& source, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    BRUMO_ASSIGN_OR_RETURN(size_t got, source.read_some(out.subspan(done)));
    if (got == 0) break;
    done += got;
  }
  return done;
}

Status read_exact(LogSource& source, std::span<uint8_t> out) {
  BRUMO_ASSIGN_OR_RETURN(size_t got, read_fully(source, out));
  if (got != out.size()) return BrumoErr::Err(kEndOfFileText);
  return {};
}

Result<uint64_t> skip_bytes(LogSource& source, uint64_t n) {
  uint8_t sink[8192];
  uint64_t done = 0;
  while (done < n) {
    // Skipping 20000 bytes takes requests of at most 8192, 8192 and 3616.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof sink, n - done));
    BRUMO_ASSIGN_OR_RETURN(size_t got, source.read_some({sink, want}));
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<std::vector<uint8_t>> read_payload(LogSource& source, uint64_t n) {
  constexpr uint64_t kStep = 1u << 20;
  std::vector<uint8_t> buffer;
  if (n <= kStep) buffer.reserve(static_cast<size_t>(n));
  while (buffer.size() < n) {
    const size_t have = buffer.size();
    // For 2.5 MiB the buffer grows by 1, 1 and 0.5 MiB, each part filled before the next is added.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - have, kStep));
    buffer.resize(have + want);
    BRUMO_ASSIGN_OR_RETURN(size_t got, read_fully(source, {buffer.data() + have, want}));
    if (got != want) return BrumoErr::Err(kEndOfFileText);
  }
  return buffer;
}

}  // namespace brumo
