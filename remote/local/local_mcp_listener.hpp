#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "links/controller_socket.hpp"
#include "remote/local/local_mcp_channel.hpp"

namespace tw {

// Serves the local control socket of the background agent: an owner-only
// socket file, an accept loop on a thread of its own, a caller's peer check
// for every connection, and one `Channel` per admitted connection, read by a
// thread of its own (at most 16 at once, so at most 17 threads).
//
// A connection that is refused, because 16 channels are open or because it
// fails the peer check, is closed without a word, and the owner hears
// nothing of it.
//
// A plain descriptor rather than a QLocalServer: the socket file's inode,
// the backlog and the admission rule are part of the contract.
class LocalMCPListener {
 public:
  using Channel = LocalMCPChannel;
  // Runs on the accept thread, once per connection, before it becomes a
  // channel.
  using Authenticate = std::function<bool(int fd)>;
  // `opened` runs on the accept thread, `ended` on the channel's reader
  // thread once it has finished; neither may wait for the owner's thread,
  // as the owner's destruction waits for the readers.
  using Notify = std::function<void(const std::shared_ptr<Channel>&)>;

  static constexpr size_t maximumChannels = 16;
  static constexpr int backlog = 16;

  // Only stores its arguments; nothing is opened.
  LocalMCPListener(std::string endpoint, Authenticate authenticate, Notify opened, Notify ended);
  // Closes, then waits for the channel readers to end.
  ~LocalMCPListener();
  LocalMCPListener(const LocalMCPListener&) = delete;
  LocalMCPListener& operator=(const LocalMCPListener&) = delete;

  const std::string& endpoint() const;

  // Prepares the folder and the socket file, binds, listens and starts
  // accepting. Fails with "directory", "endpoint", "busy", "socket", "bind"
  // or "listen", with the path-length message, or with the file system's own
  // message when the folder cannot be made.
  Expected<void, ControllerSocketError> start();
  // Stops accepting, closes every channel, and removes the socket file if it
  // is still the one this listener made (never its folder). Harmless when
  // repeated; `start()` may follow.
  void close();

 private:
  struct State;
  static void acceptConnections(const std::shared_ptr<State>& state, int listener);
  static void readChannel(const std::shared_ptr<State>& state, const std::shared_ptr<Channel>& channel);

  std::shared_ptr<State> state_;
};

}  // namespace tw
