#include "routing/transport/routing_unix_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <vector>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "routing/transport/loop_source_retirement.hpp"
#include "routing/transport/routing_socket.hpp"

namespace tw {
namespace {

using Case = RoutingTransportError::Case;

Unexpected<RoutingTransportError> failedCall(const char* label, int number = errno) {
  return Unexpected{RoutingTransportError::system(label, number)};
}

// What answers on an existing socket file. The probe does not block: a
// listener whose backlog is full answers EAGAIN at once, and it is alive.
enum class Probe { live, stale };

Expected<Probe, RoutingTransportError> probe(const std::string& path) {
  const auto target = RoutingSocket::address(path);
  if (!target) return Unexpected{target.error()};
  platform::UniqueFd fd = platform::localStreamSocket();
  if (!fd) return failedCall("socket");
  if (auto configured = RoutingSocket::configure(fd.get()); !configured) return Unexpected{configured.error()};
  const int failed = platform::connectLocal(fd.get(), *target);
  if (failed == ECONNREFUSED || failed == ENOENT) return Probe::stale;
  if (failed == EAGAIN || failed == EWOULDBLOCK) return Probe::live;
  if (failed != 0) return failedCall("connect", failed);
  if (!RoutingSocket::peerIsCurrentUser(fd.get())) return Unexpected{RoutingTransportError(Case::unauthorizedPeer)};
  return Probe::live;
}

// The socket file at `path` is the one of `inode` that this user's server
// bound: only then may it be removed.
bool isOwnSocketFile(const std::string& path, std::optional<uint64_t> inode) {
  struct stat st {};
  return inode && ::lstat(path.c_str(), &st) == 0 && uint64_t(st.st_ino) == *inode && st.st_uid == ::geteuid() &&
         S_ISSOCK(st.st_mode);
}

}  // namespace

RoutingUnixServer::RoutingUnixServer(std::string path, ConnectionHandler onConnection, const platform::Clock& clock)
    : onConnection(std::move(onConnection)), path_(std::move(path)), clock_(&clock) {}

RoutingUnixServer::~RoutingUnixServer() {
  if (!running_) return;
  stopListening();
  removeOwnSocketFile();
  // The connections are closed later, and never through this object.
  platform::postToMainThread([connections = std::move(connections_)] {
    for (const auto& [id, connection] : connections) connection->close();
  });
}

Expected<void, RoutingTransportError> RoutingUnixServer::start() {
  if (running_) return {};
  if (auto parent = RoutingSocket::verifyParent(path_, true); !parent) return parent;
  if (auto cleared = clearPath(); !cleared) return cleared;
  return listen();
}

// Leaves the path free for a new socket file: missing, or a stale socket of
// this user removed. Anything else stays where it is.
Expected<void, RoutingTransportError> RoutingUnixServer::clearPath() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failedCall("lstat");
  }
  if (st.st_uid != ::geteuid() || !S_ISSOCK(st.st_mode)) return Unexpected{RoutingTransportError(Case::unsafeSocketPath)};
  const auto answered = probe(path_);
  if (!answered) return Unexpected{answered.error()};
  if (*answered == Probe::live) return Unexpected{RoutingTransportError(Case::socketInUse)};
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return failedCall("unlink");
  return {};
}

Expected<void, RoutingTransportError> RoutingUnixServer::listen() {
  const auto target = RoutingSocket::address(path_);
  if (!target) return Unexpected{target.error()};
  platform::UniqueFd fd = platform::localStreamSocket();
  if (!fd) return failedCall("socket");
  if (auto configured = RoutingSocket::configure(fd.get()); !configured) return configured;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&target->storage), target->length) != 0) {
    return failedCall("bind");
  }
  // From here on a failure removes the file this server made.
  struct stat st {};
  if (::chmod(path_.c_str(), 0600) != 0 || ::listen(fd.get(), backlog) != 0) {
    const int failure = errno;
    ::unlink(path_.c_str());
    return failedCall("listen", failure);
  }
  if (::lstat(path_.c_str(), &st) != 0) {
    const int failure = errno;
    ::unlink(path_.c_str());
    return failedCall("lstat", failure);
  }
  boundInode_ = uint64_t(st.st_ino);
  fd_ = std::move(fd);
  running_ = true;
  anchor_ = std::make_shared<Anchor>(Anchor{this});
  source_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  QObject::connect(source_.get(), &QSocketNotifier::activated, source_.get(), [this] { acceptAvailable(); });
  return {};
}

void RoutingUnixServer::acceptAvailable() {
  // A connection handler may release this server; the anchor tells.
  const std::weak_ptr<Anchor> alive = anchor_;
  for (int attempt = 0; attempt < acceptsPerEvent && running_; ++attempt) {
    platform::UniqueFd client(platform::acceptLocal(fd_.get()));
    if (!client) {
      if (errno == EINTR) continue;
      return;  // nothing waiting, or a failure nobody is told of
    }
    if (connections_.size() >= maximumConnections || !RoutingSocket::peerIsCurrentUser(client.get())) continue;
    auto id = std::make_shared<std::string>();
    auto cleanup = [anchor = std::weak_ptr<Anchor>(anchor_), id] {
      if (const auto held = anchor.lock()) held->server->connections_.erase(*id);
    };
    const int descriptor = client.release();
    RoutingConnectionSettings settings;
    settings.clock = clock_;
    auto made = RoutingConnection::make(descriptor, descriptor, settings, std::move(cleanup));
    if (!made) continue;  // it has closed the descriptor itself
    *id = (*made)->id();
    connections_.emplace(*id, *made);
    if (onConnection) onConnection(*made);
    if (alive.expired()) return;
  }
}

void RoutingUnixServer::close() {
  if (!running_) return;
  stopListening();
  auto connections = std::exchange(connections_, {});
  for (const auto& [id, connection] : connections) connection->close();
  removeOwnSocketFile();
}

void RoutingUnixServer::stopListening() {
  running_ = false;
  anchor_.reset();
  retireLoopSource(source_);
  fd_.reset();
}

void RoutingUnixServer::removeOwnSocketFile() {
  if (isOwnSocketFile(path_, boundInode_)) ::unlink(path_.c_str());
  boundInode_.reset();
}

}  // namespace tw
