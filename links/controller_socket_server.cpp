#include "links/controller_socket_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

#include "links/controller_socket.hpp"
#include "links/helper_session_password.hpp"
#include "links/socket_endpoint.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/pipe.hpp"

namespace tw {

struct ControllerSocketServer::State {
  mutable std::mutex lock;  // guards the fields below it
  int listener = -1;
  std::set<int> clients;
  bool stopped = false;
  bool accepting = true;
  uint64_t identity = 0;  // inode of the socket file this server made

  const std::string endpoint;
  const Authenticate authenticate;
  const Handler handler;

  State(std::string endpoint, Authenticate authenticate, Handler handler)
      : endpoint(std::move(endpoint)), authenticate(std::move(authenticate)), handler(std::move(handler)) {}
};

namespace {

// The time a client has to send its request, and the reply to leave.
constexpr double kClientFrameTimeout = 2;

Unexpected<QuorvaneError> controllerServerFailure(std::string message) {
  return Unexpected{QuorvaneError(std::move(message))};
}

}  // namespace

// One admitted connection: one request, at most one reply, then closed.
void ControllerSocketServer::serveClient(const std::shared_ptr<State>& state, int fd) {
  if (state->authenticate(fd)) {
    auto body = ControllerSocket::read(fd, kClientFrameTimeout, ControllerSocket::maximumBytes);
    if (body) {
      Expected<std::string, QuorvaneError> reply = Unexpected{QuorvaneError("")};
      try {
        reply = state->handler(*body);
      } catch (...) {
        // A handler that throws has failed: nothing is written back.
      }
      wipeString(*body);
      if (reply) (void)ControllerSocket::write(fd, *reply, kClientFrameTimeout);
    }
  }
  {
    const std::lock_guard guard(state->lock);
    state->clients.erase(fd);
  }
  ::close(fd);
}

void ControllerSocketServer::acceptClients(const std::shared_ptr<State>& state, int listener) {
  for (;;) {
    {
      const std::lock_guard guard(state->lock);
      if (state->stopped) break;
    }
    const int fd = platform::acceptLocal(listener);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;  // close() shuts the listener down, which ends the wait here
    }
    bool admitted = false;
    {
      const std::lock_guard guard(state->lock);
      admitted = !state->stopped && state->accepting && state->clients.size() < ControllerSocketServer::maximumClients;
      if (admitted) state->clients.insert(fd);
    }
    if (!admitted) {
      ::close(fd);
      continue;
    }
    platform::setNonBlocking(fd);
    try {
      std::thread([state, fd] { serveClient(state, fd); }).detach();
    } catch (const std::system_error&) {
      const std::lock_guard guard(state->lock);
      state->clients.erase(fd);
      ::close(fd);
    }
  }
  {
    const std::lock_guard guard(state->lock);
    if (state->listener == listener) state->listener = -1;
  }
  ::close(listener);
}

namespace {

// The user's words for each way the endpoint could not be prepared.
std::string startFailureMessage(const SocketEndpointFailure& failure) {
  using Step = SocketEndpointFailure::Step;
  switch (failure.step) {
    case Step::folder:
    case Step::address:
      return failure.detail;
    case Step::directory:
      return "백그라운드 연결 폴더를 확인하지 못했습니다.";
    case Step::endpoint:
      return "백그라운드 연결 경로를 확인하지 못했습니다.";
    case Step::staleRemoval:
      return "이전 백그라운드 연결을 정리하지 못했습니다.";
    case Step::busy:
      return "백그라운드 연결이 이미 실행 중입니다.";
    case Step::socket:
    case Step::bind:
      return "백그라운드 연결을 열지 못했습니다.";
    case Step::listen:
      return "백그라운드 연결을 준비하지 못했습니다.";
  }
  return "백그라운드 연결을 열지 못했습니다.";
}

}  // namespace

ControllerSocketServer::ControllerSocketServer(std::string endpoint, Authenticate authenticate, Handler handler)
    : state_(std::make_shared<State>(std::move(endpoint), std::move(authenticate), std::move(handler))) {}

ControllerSocketServer::~ControllerSocketServer() {
  close();
  if (acceptLoop_.joinable()) acceptLoop_.join();
}

const std::string& ControllerSocketServer::endpoint() const { return state_->endpoint; }

Expected<void, QuorvaneError> ControllerSocketServer::start() {
  auto prepared = listenAtEndpoint(state_->endpoint, static_cast<int>(maximumClients));
  if (!prepared) return controllerServerFailure(startFailureMessage(prepared.error()));
  const int fd = prepared->listener.release();
  {
    const std::lock_guard guard(state_->lock);
    state_->listener = fd;
    state_->identity = prepared->inode;
  }
  acceptLoop_ = std::thread([state = state_, fd] { acceptClients(state, fd); });
  return {};
}

void ControllerSocketServer::setAccepting(bool accepting) {
  const std::lock_guard guard(state_->lock);
  state_->accepting = accepting;
}

void ControllerSocketServer::close() {
  uint64_t identity = 0;
  {
    const std::lock_guard guard(state_->lock);
    state_->stopped = true;
    // Shut down under the lock: the accept loop closes the descriptor only
    // after it has taken it out of `listener`, so this never reaches a
    // descriptor number that has since been reused.
    if (state_->listener >= 0) ::shutdown(state_->listener, SHUT_RDWR);
    state_->listener = -1;
    identity = state_->identity;
  }
  if (removeEndpoint(state_->endpoint, identity)) {
    ::rmdir(std::filesystem::path(state_->endpoint).parent_path().c_str());
  }
}

size_t ControllerSocketServer::pendingCount() const {
  const std::lock_guard guard(state_->lock);
  return state_->clients.size();
}

}  // namespace tw
