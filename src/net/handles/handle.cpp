/*
 * Names connection kinds, lets a closing thread wait for a reader thread's loop to end, and
 * releases a handle's raw write socket when its table entry is dropped.
 */
#include "net/handles/handle.h"

#include <unistd.h>

#include "net/handles/tcp_stream.h"

namespace brumo {

const char* conn_type_text(ConnType type) {
  switch (type) {
    case ConnType::Incoming: return "Incoming";
    case ConnType::Outgoing: return "Outgoing";
    case ConnType::Publishing: return "Publishing";
    case ConnType::Subscribing: return "Subscribing";
    case ConnType::Disconnected: return "Disconnected";
    case ConnType::File: return "File";
    case ConnType::Sequence: return "Sequence";
    case ConnType::New: return "New";
  }
  return "";
}

void LoopEnd::started() {
  std::lock_guard guard(lock_);
  reader_ = std::this_thread::get_id();
}

void LoopEnd::ended() {
  std::lock_guard guard(lock_);
  ended_ = true;
  done_.notify_all();
}

bool LoopEnd::wait(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  // A close made on the reader thread would otherwise block ended(), which that same thread has
  // yet to call, and just use up the limit.
  if (reader_ == std::this_thread::get_id()) return true;
  return done_.wait_for(guard, limit, [&] { return ended_; });
}

Handle::~Handle() { close_write_socket(); }

void Handle::shutdown_write_socket() const { shutdown_socket(write_socket); }

void Handle::close_write_socket() {
  if (write_socket >= 0) ::close(write_socket);
  // The -1 makes a repeated close, such as the destructor's, do nothing.
  write_socket = -1;
}

}  // namespace brumo
