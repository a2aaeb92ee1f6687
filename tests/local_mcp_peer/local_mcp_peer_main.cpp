// Both ends of the local control socket, for the tests of its peer check.
// Copied into a fixture installation as the bridge and as the background
// agent, it checks its peer from where it runs.
//
//   tw_local_mcp_peer server SOCKET APPLICATION IDENTIFIER [after-exit]
//       Listens on SOCKET with LocalMCPIdentity::matches(APPLICATION,
//       IDENTIFIER) as its peer check and echoes every frame back. Prints
//       "listening" (or "failed <message>" and exits 1), then "check true"
//       or "check false" after each check, "opened" and "ended" for each
//       channel, and "stopped" once its standard input has closed and it has
//       closed the listener. With after-exit each check first waits until
//       the client has hung up and gone.
//   tw_local_mcp_peer server SOCKET APPLICATION IDENTIFIER record|record-open
//       The same listener as the agent a bridge talks to: instead of echoing
//       it prints "frame <hex of the body>" for each frame received, and
//       takes commands from its standard input, one a line, for the channel
//       opened last: "send <hex>" writes those raw bytes to the connection
//       (a frame, or a broken one), "close" closes the channel. With
//       record-open every peer passes the check (it still prints "check
//       true"). A channel that ends at once may say "ended" before
//       "opened".
//   tw_local_mcp_peer client SOCKET APPLICATION IDENTIFIER
//       Connects to SOCKET and prints "peer true" or "peer false" for
//       LocalMCPIdentity::matches of the server, then sends each line of
//       its standard input as one frame and prints each frame it receives as
//       one line. Prints "closed" when the server ends the connection; exits
//       0 then, or when its standard input ends.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/hexadecimal.hpp"
#include "links/controller_socket.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "remote/local/local_mcp_identity.hpp"
#include "remote/local/local_mcp_listener.hpp"

namespace {

using tw::LocalMCPChannel;
using tw::LocalMCPIdentity;

// One line at a time, from whichever thread has something to say.
void say(const std::string& line) {
  static std::mutex lock;
  const std::lock_guard guard(lock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Until the client has hung up and its process has ended (at most 10 s each).
void waitForClientToEnd(int fd) {
  pollfd hangUp{fd, POLLRDHUP, 0};
  ::poll(&hangUp, 1, 10'000);
  const auto peer = tw::platform::peerCredentials(fd);
  if (!peer) return;
  const tw::platform::UniqueFd process(tw::platform::pidfdOpen(peer->pid));
  pollfd ended{process.get(), POLLIN, 0};
  if (process) ::poll(&ended, 1, 10'000);
}

QCoro::Task<> echo(std::shared_ptr<LocalMCPChannel> channel) {
  while (auto frame = co_await channel->messages.next()) (void)channel->send(*frame);
}

// The bytes of lower-case or upper-case hexadecimal text; odd or foreign
// characters end it.
std::string fromHex(std::string_view text) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Every byte of `bytes` on the connection, past the channel's own framing.
void sendRaw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, 2'000) != 1) return;
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

QCoro::Task<> record(std::shared_ptr<LocalMCPChannel> channel) {
  while (auto frame = co_await channel->messages.next()) say("frame " + tw::Hexadecimal::encode(*frame));
}

// The recording agent: frames are printed, and standard input's commands
// act on the channel opened last.
int serveRecording(QCoreApplication& application, const std::string& socket, const std::string& app,
                   const std::string& identifier, bool open) {
  auto authenticate = [=](int fd) {
    const bool matches = open || LocalMCPIdentity::matches(fd, app, identifier);
    say(matches ? "check true" : "check false");
    return matches;
  };
  std::shared_ptr<LocalMCPChannel> latest;
  // Said once the channel is the one commands act on, so that a command
  // sent after "opened" never reaches the channel before it.
  auto opened = [&latest](const std::shared_ptr<LocalMCPChannel>& channel) {
    tw::platform::postToMainThread([&latest, channel] {
      latest = channel;
      say("opened");
      record(channel);
    });
  };
  auto ended = [](const std::shared_ptr<LocalMCPChannel>&) { say("ended"); };
  tw::LocalMCPListener listener(socket, authenticate, opened, ended);
  if (auto started = listener.start(); !started) {
    say("failed " + started.error().message);
    return 1;
  }
  say("listening");
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (count <= 0) {
      input.setEnabled(false);
      application.quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(count));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string command = pending.substr(0, end);
      if (!latest) continue;
      if (command.starts_with("send ")) sendRaw(latest->descriptor(), fromHex(std::string_view(command).substr(5)));
      if (command == "close") latest->close();
    }
  });
  const int status = application.exec();
  listener.close();
  say("stopped");
  return status;
}

int serve(QCoreApplication& application, const std::string& socket, const std::string& app,
          const std::string& identifier, bool afterExit) {
  auto authenticate = [=](int fd) {
    if (afterExit) waitForClientToEnd(fd);
    const bool matches = LocalMCPIdentity::matches(fd, app, identifier);
    say(matches ? "check true" : "check false");
    return matches;
  };
  auto opened = [](const std::shared_ptr<LocalMCPChannel>& channel) {
    say("opened");
    tw::platform::postToMainThread([channel] { echo(channel); });
  };
  auto ended = [](const std::shared_ptr<LocalMCPChannel>&) { say("ended"); };
  tw::LocalMCPListener listener(socket, authenticate, opened, ended);
  if (auto started = listener.start(); !started) {
    say("failed " + started.error().message);
    return 1;
  }
  say("listening");
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) <= 0) application.quit();
  });
  const int status = application.exec();
  listener.close();
  say("stopped");
  return status;
}

int relay(const std::string& socket, const std::string& app, const std::string& identifier) {
  auto connection = tw::ControllerSocket::connect(socket);
  if (!connection) {
    say("failed " + connection.error().message);
    return 2;
  }
  const int fd = connection->get();
  say(LocalMCPIdentity::matches(fd, app, identifier) ? "peer true" : "peer false");
  std::string pending;
  for (;;) {
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) {
      auto frame = tw::ControllerSocket::read(fd, 10, LocalMCPChannel::maximumFrame);
      if (!frame) {
        say("closed");
        return 0;
      }
      say(*frame);
    }
    if (waits[0].revents != 0) {
      char buffer[4096];
      const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (count <= 0) return 0;
      pending.append(buffer, static_cast<size_t>(count));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        (void)tw::ControllerSocket::write(fd, pending.substr(0, end), 2);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "server" && (argc == 5 || argc == 6)) {
    QCoreApplication application(argc, argv);
    const std::string option = argc == 6 ? argv[5] : "";
    if (option == "record" || option == "record-open") {
      return serveRecording(application, argv[2], argv[3], argv[4], option == "record-open");
    }
    return serve(application, argv[2], argv[3], argv[4], argc == 6 && std::string(argv[5]) == "after-exit");
  }
  if (mode == "client" && argc == 5) return relay(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: tw_local_mcp_peer server SOCKET APPLICATION IDENTIFIER [after-exit|record|record-open] | client ...\n");
  return 64;
}
