#include "tools/bridge/local_mcp_bridge.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "bundle/app_bundle.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/local/local_mcp_identity.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBridgeSuffix = ".local-mcp-bridge";
constexpr std::string_view kAgentRelative = "Contents/Library/LoginItems/Tarnwick Background.app";
constexpr size_t kInputChunk = 4'096;
// How long an orderly end waits for the reader to let go of the socket
// before the process ends around it.
constexpr auto kReaderLetGo = std::chrono::seconds(1);

Unexpected<ControllerSocketError> failure(std::string_view code) {
  return Unexpected{ControllerSocketError{std::string(code)}};
}

// Strict UTF-8: overlong forms, surrogates and code points past U+10FFFF are
// refused along with stray bytes.
bool isUtf8(std::string_view bytes) {
  return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

bool holdsLineBreak(std::string_view bytes) { return bytes.find_first_of("\r\n") != std::string_view::npos; }

// Waits until `fd` is ready the way `events` asks, when a read or write
// found it not ready (a descriptor handed over in non-blocking mode).
void awaitReady(int fd, short events) {
  pollfd wait{fd, events, 0};
  (void)::poll(&wait, 1, -1);
}

// The entry at `path`, examined without following a symbolic link, is this
// user's (the real one), of `type`, and open to nobody else.
bool isPrivate(const std::string& path, mode_t type) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return false;
  return entry.st_uid == ::getuid() && (entry.st_mode & S_IFMT) == type && (entry.st_mode & 077) == 0;
}

// Who the bridge is and where its agent must be, once it has proved that it
// runs inside an installed application.
struct Installation {
  std::string rootID;
  fs::path application;
};

Expected<Installation, ControllerSocketError> ownInstallation(int argc) {
  if (argc != 1) return failure("bridge");
  const AppBundle& own = AppBundle::main();
  const auto identifier = own.identifier();
  if (!identifier || !identifier->ends_with(kBridgeSuffix)) return failure("bridge");
  Installation installation{identifier->substr(0, identifier->size() - kBridgeSuffix.size()), own.url};
  for (int i = 0; i < 4; ++i) installation.application = installation.application.parent_path();
  bool loaded = false;
  const AppBundle application = AppBundle::at(installation.application, &loaded);
  if (!loaded || application.identifier() != installation.rootID) return failure("identity");
  return installation;
}

// The connection to the genuine agent of `installation`, over a socket
// that only this user can reach.
Expected<platform::UniqueFd, ControllerSocketError> connectToAgent(const Installation& installation) {
  const std::string endpoint = LocalMCPIdentity::endpoint(installation.rootID);
  if (!isPrivate(fs::path(endpoint).parent_path().string(), S_IFDIR) || !isPrivate(endpoint, S_IFSOCK)) {
    return failure("socket");
  }
  auto socket = ControllerSocket::connect(endpoint);
  if (!socket) return Unexpected{socket.error()};
  const std::string agent = (installation.application / kAgentRelative).string();
  if (!LocalMCPIdentity::matches(socket->get(), agent, installation.rootID + ".background")) return failure("peer");
  return socket;
}

// What the main thread and the socket reader share besides the socket: the
// main thread's word that it is ending the relay in order, and the reader's
// word that it has let go.
struct Ending {
  std::atomic<bool> orderly = false;
  std::promise<void> readerDone;
};

// Frames from the agent to standard output, one line each, until the
// connection ends. Any failure ends the process at once with status 1,
// unless the main thread is ending the relay in order: then its status
// holds and the reader only stops.
void readSocket(int socket, const std::shared_ptr<Ending>& ending) {
  try {
    for (;;) {
      auto frame = ControllerSocket::read(socket, std::numeric_limits<double>::infinity(),
                                          LocalMCPBridge::maximumMessage);
      bool relayed = frame && isUtf8(*frame) && !holdsLineBreak(*frame);
      if (relayed) {
        frame->push_back('\n');
        relayed = LocalMCPBridge::writeAll(STDOUT_FILENO, *frame).hasValue();
      }
      if (!relayed) break;
    }
  } catch (...) {
  }
  if (ending->orderly.load()) {
    ending->readerDone.set_value();
    return;
  }
  ::shutdown(socket, SHUT_RDWR);
  ::_exit(1);
}

// Standard input to the socket, a line at a time; returns at the end of
// input, dropping an unfinished line.
Expected<void, ControllerSocketError> relayInput(int socket) {
  std::string line;
  line.reserve(kInputChunk);
  std::array<char, kInputChunk> chunk;
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      awaitReady(STDIN_FILENO, POLLIN);
      continue;
    }
    if (count <= 0) return {};
    for (const char byte : std::string_view(chunk.data(), static_cast<size_t>(count))) {
      if (byte != '\n') {
        if (line.size() >= LocalMCPBridge::maximumMessage) return failure("limit");
        line.push_back(byte);
        continue;
      }
      if (line.empty() || !isUtf8(line) || line.find('\r') != std::string::npos) return failure("framing");
      if (auto written = ControllerSocket::write(socket, line, LocalMCPBridge::writeTimeout); !written) {
        return Unexpected{written.error()};
      }
      line.clear();
    }
  }
}

}  // namespace

int LocalMCPBridge::main(int argc) {
  try {
    if (run(argc)) return 0;
  } catch (...) {
  }
  ::_exit(1);
}

Expected<void, ControllerSocketError> LocalMCPBridge::run(int argc) {
  const auto installation = ownInstallation(argc);
  if (!installation) return Unexpected{installation.error()};
  auto connection = connectToAgent(*installation);
  if (!connection) return Unexpected{connection.error()};

  // From here on the socket is never closed by this thread: the reader may
  // still be reading it, and a closed number could be reused by another
  // open. Shutting it down wakes the reader; the process's end closes it.
  const int socket = connection->release();
  auto ending = std::make_shared<Ending>();
  auto readerDone = ending->readerDone.get_future();
  std::thread(readSocket, socket, ending).detach();

  auto relayed = relayInput(socket);
  if (relayed) ending->orderly.store(true);
  ::shutdown(socket, SHUT_RDWR);
  // The reader, woken by the shutdown, lets go before the process's exit
  // handlers run; one stuck writing to a client that no longer reads is
  // left to the end of the process.
  if (relayed) (void)readerDone.wait_for(kReaderLetGo);
  return relayed;
}

Expected<void, ControllerSocketError> LocalMCPBridge::writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      awaitReady(fd, POLLOUT);
      continue;
    }
    if (written <= 0) return failure("pipe");
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace tw
