#include "helper/native/mac_power_session_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "contracts/mac_power_contract.hpp"
#include "links/helper_session_password.hpp"
#include "rpc/mac_power_session_header.hpp"
#include "platform/mac/services/darwin_notify.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

using Server = MacPowerSessionServer;

// How reading one line ended.
enum class SessionRead { line, tooLong, ended };

// The session's input with its bytes buffered between lines, and the drain
// registration polled beside it. Every byte taken off the buffer, and the
// buffer itself at the end, is overwritten with zeros: a password may have
// passed through.
class MacPowerSessionInput {
 public:
  MacPowerSessionInput(const Server::Options& options, int drainDescriptor)
      : options_(options), drain_(drainDescriptor) {}
  ~MacPowerSessionInput() { wipeString(buffer_); }

  // Reads one line of at most `limit` bytes before its line feed into `line`.
  SessionRead readLine(size_t limit, std::string& line) {
    while (true) {
      if (drainEnds(false)) return SessionRead::ended;
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        if (end > limit) return SessionRead::tooLong;
        line.assign(buffer_, 0, end);
        std::string rest(buffer_, end + 1);
        wipeString(buffer_);
        buffer_ = std::move(rest);
        return SessionRead::line;
      }
      if (buffer_.size() > limit) return SessionRead::tooLong;
      if (drain_ >= 0) {
        const auto waited = waitForInputOrDrain();
        if (waited == Waited::ended) return SessionRead::ended;
        if (waited == Waited::drain) continue;
      }
      if (!readChunk()) return SessionRead::ended;
    }
  }

  // A drain notice that ends the session: one waiting now (or, when
  // `known`, one already seen), read whole and allowed by the gate.
  bool drainEnds(bool known) {
    if (drain_ < 0) return false;
    if (!known) {
      struct pollfd probe {
        drain_, POLLIN, 0
      };
      if (::poll(&probe, 1, 0) <= 0 || (probe.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    }
    std::array<char, 4> token{};
    ssize_t got = 0;
    do {
      got = ::read(drain_, token.data(), token.size());
    } while (got < 0 && errno == EINTR);
    return got < 4 || options_.drainAllowed();
  }

 private:
  enum class Waited { input, drain, ended };

  Waited waitForInputOrDrain() {
    std::array<struct pollfd, 2> fds{{{options_.input, POLLIN, 0}, {drain_, POLLIN, 0}}};
    while (true) {
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Waited::ended;
      if (fds[1].revents != 0) return drainEnds(true) ? Waited::ended : Waited::drain;
      return Waited::input;
    }
  }

  bool readChunk() {
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    do {
      got = ::read(options_.input, chunk.data(), chunk.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    appendWiping(std::string_view(chunk.data(), static_cast<size_t>(got)));
    wipeBytes(chunk.data(), chunk.size());
    return true;
  }

  // Grows the buffer without leaving the old bytes in freed memory.
  void appendWiping(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > buffer_.capacity()) {
      std::string grown;
      grown.reserve(std::max(buffer_.capacity() * 2, buffer_.size() + bytes.size()));
      grown.append(buffer_);
      wipeString(buffer_);
      buffer_ = std::move(grown);
    }
    buffer_.append(bytes);
  }

  const Server::Options& options_;
  int drain_;
  std::string buffer_;
};

RPCResponse sessionFailureReply() {
  RPCResponse reply;
  reply.error = std::string(Server::failureMessage);
  return reply;
}

std::optional<std::string> sessionReplyLine(const RPCResponse& reply) {
  try {
    return json::encode(reply, DateForm::iso8601) + "\n";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writeSessionFailure(int output) { (void)platform::writeAll(output, *sessionReplyLine(sessionFailureReply())); }

bool supportedSessionRequest(const RPCRequest& request) {
  return request.operation == MacPowerContract::write && request.protocolVersion == 2;
}

// Serves the session's requests one after another until one ends it.
void serveSessionRequests(const Server::Options& options, MacPowerSessionInput& input) {
  std::string line;
  while (true) {
    const SessionRead header = input.readLine(Server::headerLimit, line);
    if (header == SessionRead::tooLong) return writeSessionFailure(options.output);
    if (header == SessionRead::ended || !options.current()) return;
    const auto decoded = json::decode<MacPowerSessionHeader>(line);
    if (!decoded || !supportedSessionRequest(decoded->request)) return writeSessionFailure(options.output);

    std::optional<HelperSessionPassword> password;
    if (decoded->hasPassword) {
      std::string passwordLine;
      const SessionRead read = input.readLine(Server::passwordLineLimit, passwordLine);
      if (read == SessionRead::tooLong) {
        wipeString(passwordLine);
        return writeSessionFailure(options.output);
      }
      if (read == SessionRead::ended || passwordLine.empty()) {
        wipeString(passwordLine);
        return;
      }
      std::string withLineFeed;
      withLineFeed.reserve(passwordLine.size() + 1);
      withLineFeed.append(passwordLine).push_back('\n');
      wipeString(passwordLine);
      password = HelperSessionPassword::taking(withLineFeed);
    }
    // The password is zeroed by its holder on every way out from here.
    if (!options.current() || input.drainEnds(false)) return;

    const auto applied =
        options.apply(decoded->request, password ? std::optional<std::string_view>(password->bytes()) : std::nullopt);
    password.reset();
    RPCResponse reply;
    if (applied) {
      reply = *applied;
    } else {
      reply.error = applied.error();
    }
    const auto replyLine = sessionReplyLine(reply);
    if (!replyLine || !platform::writeAll(options.output, *replyLine)) return writeSessionFailure(options.output);
  }
}

}  // namespace

void MacPowerSessionServer::serve(const Options& options) {
  platform::DarwinNotify notify;
  std::optional<platform::DarwinNotify::Registration> registration;
  if (options.drainNotification) {
    auto registered = notify.registerFileDescriptor(*options.drainNotification);
    if (!registered) return;
    registration = *registered;
  }
  options.onReady();
  {
    MacPowerSessionInput input(options, registration ? registration->fileDescriptor : -1);
    serveSessionRequests(options, input);
  }
  if (registration) notify.cancel(registration->token);
}

}  // namespace tw
