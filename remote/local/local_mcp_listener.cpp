#include "remote/local/local_mcp_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "links/socket_endpoint.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/pipe.hpp"

namespace tw {

struct LocalMCPListener::State {
  const std::string endpoint;
  const Authenticate authenticate;
  const Notify opened;
  const Notify ended;

  std::mutex lock;  // guards the fields below; never held while a callback runs or a channel's lock is taken
  int listener = -1;
  uint64_t inode = 0;
  std::map<std::string, std::shared_ptr<Channel>> channels;
  std::thread accepting;
  std::set<std::thread::id> readers;
  std::condition_variable readersEnded;

  State(std::string endpoint, Authenticate authenticate, Notify opened, Notify ended)
      : endpoint(std::move(endpoint)),
        authenticate(std::move(authenticate)),
        opened(std::move(opened)),
        ended(std::move(ended)) {}
};

namespace {

Unexpected<ControllerSocketError> listenerFailure(std::string message) {
  return Unexpected{ControllerSocketError{std::move(message)}};
}

std::string startFailureCode(const SocketEndpointFailure& failure) {
  using Step = SocketEndpointFailure::Step;
  switch (failure.step) {
    case Step::folder:
    case Step::address:
      return failure.detail;
    case Step::directory:
      return "directory";
    case Step::endpoint:
    case Step::staleRemoval:
      return "endpoint";
    case Step::busy:
      return "busy";
    case Step::socket:
      return "socket";
    case Step::bind:
      return "bind";
    case Step::listen:
      return "listen";
  }
  return "listen";
}

// A reader waits for the next frame without a deadline: only the peer or a
// closing ends the wait.
constexpr double kNoReadDeadline = std::numeric_limits<double>::infinity();

}  // namespace

LocalMCPListener::LocalMCPListener(std::string endpoint, Authenticate authenticate, Notify opened, Notify ended)
    : state_(std::make_shared<State>(std::move(endpoint), std::move(authenticate), std::move(opened),
                                     std::move(ended))) {}

LocalMCPListener::~LocalMCPListener() {
  close();
  // Readers end soon once their connections are shut down; their `ended`
  // calls must not outlive the owner that gave it.
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(state_->lock);
  state_->readersEnded.wait(lock, [&] {
    return state_->readers.empty() || (state_->readers.size() == 1 && state_->readers.contains(self));
  });
}

const std::string& LocalMCPListener::endpoint() const { return state_->endpoint; }

Expected<void, ControllerSocketError> LocalMCPListener::start() {
  auto prepared = listenAtEndpoint(state_->endpoint, backlog);
  if (!prepared) return listenerFailure(startFailureCode(prepared.error()));

  // A loop that ended on an accept error has finished; let its thread go.
  std::thread previous;
  {
    const std::lock_guard guard(state_->lock);
    previous = std::move(state_->accepting);
  }
  if (previous.joinable()) {
    if (previous.get_id() == std::this_thread::get_id()) {
      previous.detach();
    } else {
      previous.join();
    }
  }

  const int fd = prepared->listener.release();
  const std::lock_guard guard(state_->lock);
  try {
    state_->accepting = std::thread([state = state_, fd] { acceptConnections(state, fd); });
  } catch (const std::system_error&) {
    ::close(fd);
    removeEndpoint(state_->endpoint, prepared->inode);
    return listenerFailure("listen");
  }
  state_->listener = fd;
  state_->inode = prepared->inode;
  return {};
}

void LocalMCPListener::close() {
  std::vector<std::shared_ptr<Channel>> open;
  uint64_t inode = 0;
  std::thread accepting;
  {
    const std::lock_guard guard(state_->lock);
    // Shut down under the lock: the accept loop closes the descriptor only
    // once it has found it gone from `listener`, so this never reaches a
    // number that has since been reused. The shutdown wakes a blocked accept.
    if (state_->listener >= 0) ::shutdown(state_->listener, SHUT_RDWR);
    state_->listener = -1;
    for (const auto& [id, channel] : state_->channels) open.push_back(channel);
    inode = std::exchange(state_->inode, 0);
    accepting = std::move(state_->accepting);
  }
  for (const auto& channel : open) channel->close();
  if (inode != 0) removeEndpoint(state_->endpoint, inode);
  if (accepting.joinable()) {
    if (accepting.get_id() == std::this_thread::get_id()) {
      accepting.detach();
    } else {
      accepting.join();
    }
  }
}

void LocalMCPListener::acceptConnections(const std::shared_ptr<State>& state, int listener) {
  for (;;) {
    platform::UniqueFd connection(platform::acceptLocal(listener));
    if (!connection) {
      if (errno == EINTR) continue;
      // Out of descriptors, or shut down by close(). Take the descriptor out
      // of `listener` before closing it, so that close() never shuts down a
      // number another file may get next.
      {
        const std::lock_guard guard(state->lock);
        if (state->listener == listener) state->listener = -1;
      }
      ::close(listener);
      return;
    }
    platform::setNonBlocking(connection.get());  // sends never raise SIGPIPE: each asks for that itself

    size_t open = 0;
    {
      const std::lock_guard guard(state->lock);
      if (state->listener != listener) continue;  // closing: the next accept fails
      open = state->channels.size();
    }
    if (open >= maximumChannels) continue;
    if (!state->authenticate(connection.get())) continue;
    auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
    if (!id) continue;

    auto channel = std::make_shared<Channel>(std::move(*id), std::move(connection));
    {
      const std::lock_guard guard(state->lock);
      if (state->listener != listener) {
        ::close(listener);
        return;
      }
      state->channels.emplace(channel->id, channel);
    }
    state->opened(channel);

    std::unique_lock guard(state->lock);
    try {
      // Registered under the lock, which the reader needs before it can
      // leave the set again.
      std::thread reader([state, channel] { readChannel(state, channel); });
      state->readers.insert(reader.get_id());
      reader.detach();
    } catch (const std::system_error&) {
      guard.unlock();
      channel->close();
      channel->releaseDescriptor();
      {
        const std::lock_guard erase(state->lock);
        state->channels.erase(channel->id);
      }
      state->ended(channel);
    }
  }
}

void LocalMCPListener::readChannel(const std::shared_ptr<State>& state, const std::shared_ptr<Channel>& channel) {
  for (;;) {
    auto frame = ControllerSocket::read(channel->descriptor(), kNoReadDeadline, Channel::maximumFrame);
    if (!frame) break;  // end of file, a bad length, a broken connection or a closing
    channel->offer(std::move(*frame));
  }
  channel->close();
  channel->releaseDescriptor();
  {
    const std::lock_guard guard(state->lock);
    state->channels.erase(channel->id);
  }
  state->ended(channel);
  const std::lock_guard guard(state->lock);
  state->readers.erase(std::this_thread::get_id());
  state->readersEnded.notify_all();
}

}  // namespace tw
