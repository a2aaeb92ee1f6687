#include "routing/transport/routing_ssh_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QChar>
#include <QSocketNotifier>
#include <QString>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/shell_quoted.hpp"
#include "links/helper_session_child.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "routing/transport/loop_source_retirement.hpp"

namespace tw {
namespace {

using Case = RoutingTransportError::Case;

// The ssh child behind one link, and the watch on its end. It lives in the
// link's cleanup: ending it closes the original pipe ends and ends ssh
// through the resident child, whose waiter reaps it, so neither a zombie nor
// a reused pid is left behind.
struct SSHLinkChild {
  std::optional<HelperSessionChild> child;
  platform::UniqueFd pidfd;
  std::unique_ptr<QSocketNotifier> watcher;

  ~SSHLinkChild() { end(); }
  void end() {
    retireLoopSource(watcher);
    pidfd.reset();
    child.reset();
  }
};

Unexpected<RoutingSSHFailure> transportFailure(RoutingTransportError error) {
  return Unexpected{RoutingSSHFailure{std::move(error)}};
}

// A copy of `fd` for the connection, close-on-exec from the start so that no
// child started meanwhile inherits it.
int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace

std::string describe(const RoutingSSHFailure& failure) {
  if (const auto* transport = std::get_if<RoutingTransportError>(&failure)) return transport->errorDescription();
  return std::get<QuorvaneError>(failure).message;
}

namespace RoutingSSHClient {

Expected<void, RoutingTransportError> checkAddress(const std::string& address) {
  const Unexpected refused{RoutingTransportError(Case::invalidMessage)};
  const QString text = QString::fromStdString(address);
  if (text.isEmpty() || size_t(text.toUtf8().size()) > maximumAddressBytes) return refused;
  // Checking scalar by scalar is checking character by character here: a
  // control or white-space scalar always begins a character of its own. The
  // line breaks (U+000A to U+000D, U+0085, U+2028, U+2029) are all either
  // below U+0020 or White_Space, which QChar::isSpace tests.
  for (const char32_t scalar : text.toUcs4()) {
    if (scalar < 0x20 || QChar::isSpace(scalar)) return refused;
  }
  return {};
}

Expected<void, RoutingTransportError> checkExecutable(const std::string& executable) {
  const QString text = QString::fromStdString(executable);
  if (!text.startsWith(u'/') || text.contains(QChar(u'\0')) || text.contains(u'\n')) {
    return Unexpected{RoutingTransportError(Case::invalidMessage)};
  }
  return {};
}

std::vector<std::string> arguments(const std::string& address, const std::string& executable) {
  return {"-T",
          "-oBatchMode=yes",
          "-oStrictHostKeyChecking=yes",
          "-oConnectTimeout=5",
          "-oServerAliveInterval=2",
          "-oServerAliveCountMax=3",
          "--",
          address,
          shellQuoted(executable) + " --routing-bridge"};
}

Expected<std::shared_ptr<RoutingConnection>, RoutingSSHFailure> connect(const std::string& address,
                                                                       const std::string& appExecutable,
                                                                       const std::string& expectedDeviceID,
                                                                       const Expected<std::string>& program,
                                                                       const platform::Clock& clock) {
  if (auto checked = checkAddress(address); !checked) return transportFailure(checked.error());
  if (auto checked = checkExecutable(appExecutable); !checked) return transportFailure(checked.error());
  if (!program) return Unexpected{RoutingSSHFailure{QuorvaneError(program.error())}};

  auto started = HelperSessionChild::start(*program, arguments(address, appExecutable));
  if (!started) return Unexpected{RoutingSSHFailure{started.error()}};
  auto link = std::make_shared<SSHLinkChild>();
  link->child.emplace(std::move(*started));

  // Returning without the link ends ssh at once.
  const int readFD = duplicate(link->child->output());
  const int readFailure = errno;
  const int writeFD = duplicate(link->child->input());
  const int writeFailure = errno;
  if (readFD < 0 || writeFD < 0) {
    if (readFD >= 0) ::close(readFD);
    if (writeFD >= 0) ::close(writeFD);
    return transportFailure(RoutingTransportError::system("dup", readFD < 0 ? readFailure : writeFailure));
  }
  link->pidfd.reset(platform::pidfdOpen(link->child->pid()));
  if (!link->pidfd) {
    const int failure = errno;
    ::close(readFD);
    ::close(writeFD);
    return transportFailure(RoutingTransportError::system("pidfd_open", failure));
  }

  RoutingConnection::Settings settings;
  settings.expectedDeviceID = expectedDeviceID;
  settings.clock = &clock;
  auto connection = RoutingConnection::make(readFD, writeFD, std::move(settings), [link]() mutable {
    link->end();
    link.reset();
  });
  if (!connection) {
    link->end();
    return transportFailure(connection.error());
  }

  // The child's end closes the link on a later turn of the loop, if the link
  // is still there by then.
  const std::weak_ptr<RoutingConnection> weak = *connection;
  link->watcher = std::make_unique<QSocketNotifier>(link->pidfd.get(), QSocketNotifier::Read);
  QSocketNotifier* watcher = link->watcher.get();
  QObject::connect(watcher, &QSocketNotifier::activated, watcher, [watcher, weak] {
    watcher->setEnabled(false);
    platform::postToMainThread([weak] {
      if (const auto open = weak.lock()) open->close();
    });
  });
  return *connection;
}

}  // namespace RoutingSSHClient
}  // namespace tw
