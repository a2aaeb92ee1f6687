#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "links/controller_socket.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/local/local_mcp_messages.hpp"

namespace tw {

// One admitted connection of the local control socket: a framed, two-way
// message pipe. Incoming frames arrive in `messages`; outgoing ones are
// written whole under the channel's lock, so concurrent senders never
// interleave. It knows nothing of what the frames say (and never logs them:
// they carry tool arguments and results).
class LocalMCPChannel {
 public:
  // The payload limit of a frame, both ways.
  static constexpr size_t maximumFrame = 65'536;
  // The time one outgoing frame has to leave.
  static constexpr double sendDeadline = 2;

  LocalMCPChannel(std::string id, platform::UniqueFd fd);
  LocalMCPChannel(const LocalMCPChannel&) = delete;
  LocalMCPChannel& operator=(const LocalMCPChannel&) = delete;

  // A lower-case UUID, random at creation.
  const std::string id;
  LocalMCPMessages messages;

  // True until the channel closes.
  bool isConnected() const;
  // Writes one frame within `sendDeadline`; "closed" without writing on a
  // closed channel or a payload above `maximumFrame`. The channel stays
  // open after a failed send.
  Expected<void, ControllerSocketError> send(std::string_view payload);
  // Ends the stream (frames already in it are still delivered) and shuts
  // the connection down both ways, then runs the close callbacks in the
  // order they were registered. Harmless when repeated.
  void close();
  // Runs `callback` when the channel closes, or at once when it already has.
  void whenClosed(std::function<void()> callback);
  // The reader's delivery: hands one frame to `messages`, and closes the
  // channel when the stream refuses it for being full.
  void offer(std::string frame);

  // For the reader, which alone reads the connection and releases it once
  // its loop has ended.
  int descriptor() const { return fd_.get(); }
  void releaseDescriptor();

 private:
  mutable std::mutex lock_;  // guards the fields below, and is held for the whole of a send
  bool closed_ = false;
  std::vector<std::function<void()>> onClose_;
  platform::UniqueFd fd_;
};

}  // namespace tw
