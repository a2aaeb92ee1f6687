#include "intents/client/remote_automation_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include <QCoro/QCoroFuture>

#include "base/json_finite.hpp"
#include "intents/client/remote_automation_credential.hpp"
#include "intents/client/remote_automation_json.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/unix_socket_address.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw::RemoteAutomationIntentClient {
namespace {

constexpr std::array<std::string_view, 33> kTools = {
    "twk_display_names", "twk_display_name_configure", "twk_layout",        "twk_layout_configure",
    "twk_text_size",     "twk_text_size_configure",    "twk_individual_size", "twk_shortcuts",
    "twk_shortcuts_configure", "twk_monitors",         "twk_monitor_configure", "twk_rotation",
    "twk_rotation_configure", "twk_status",            "twk_capabilities",  "twk_displays",
    "twk_display_modes", "twk_display_configure",      "twk_display_role",  "twk_power",
    "twk_power_configure", "twk_lock",                 "twk_unlock_request", "twk_notifications_dismiss",
    "twk_agent_mode",    "twk_pointer_move",           "twk_click",         "twk_scroll",
    "twk_key",           "twk_text",                   "twk_capture",       "twk_capture_chunk",
    "twk_capture_release"};

constexpr size_t kReadSize = 4096;
constexpr double kSliceSeconds = 0.1;

std::string_view textOf(const platform::crypto::SecretBytes& bytes, size_t count) {
  return {reinterpret_cast<const char*>(bytes.data()), count};
}

// The request line, built straight into a buffer that is wiped: it carries
// the token, which therefore never passes through the JSON writer. Members
// stand in key order; the token's alphabet needs no escaping.
Expected<platform::crypto::SecretBytes, Failure> requestLine(std::string_view name, const nlohmann::json& arguments,
                                                            const std::string& id,
                                                            const platform::crypto::SecretBytes& token) {
  // nlohmann writes a non-finite number as null, and refuses text that is
  // not UTF-8 only when it writes it; either would send what was not asked.
  if (!arguments.is_object() || !json::allNumbersFinite(arguments)) return fail("invalidRequest");
  std::string argumentText;
  std::string nameText;
  try {
    argumentText = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    nameText = nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return fail("invalidRequest");
  }
  const std::string head = "{\"args\":" + argumentText + ",\"id\":\"" + id + "\",\"kind\":\"call\",\"name\":" +
                           nameText + ",\"token\":\"";
  const std::string_view tail = "\",\"v\":2}\n";
  const size_t size = head.size() + token.size() + tail.size();
  if (size > lineMaximum) return fail("invalidRequest");
  platform::crypto::SecretBytes line(size);
  uint8_t* at = line.data();
  at = std::copy(head.begin(), head.end(), at);
  at = std::copy(token.bytes().begin(), token.bytes().end(), at);
  std::copy(tail.begin(), tail.end(), at);
  return line;
}

// The state of one exchange: its deadline as it shrinks, whether it asks for
// a change, and whether a byte of its request has gone out.
class Exchange {
 public:
  Exchange(Deadline deadline, bool mutation, const platform::Clock& clock, const std::atomic<bool>& cancelled)
      : deadline_(deadline), mutation_(mutation), clock_(clock), cancelled_(cancelled) {}

  Deadline& deadline() { return deadline_; }
  bool mutation() const { return mutation_; }
  void markSent() { sent_ = true; }

  // A failure the client raises itself: once a change was sent, its outcome
  // is unknown.
  Unexpected<Failure> own(std::string code) const {
    return fail(mutation_ && sent_ ? std::string("indeterminate") : std::move(code));
  }

  Expected<void, Failure> check() const {
    const bool cancelled = cancelled_.load();
    if (!cancelled && deadline_.live(Instant::now(clock_))) return {};
    return own(cancelled ? "cancelled" : "expired");
  }

  // Waits until `fd` is ready for `events`, in slices of at most 100 ms,
  // rounded up to whole milliseconds so that a fraction left never turns
  // into a busy poll of 0 ms.
  Expected<void, Failure> ready(int fd, short events) const {
    for (;;) {
      if (auto live = check(); !live) return live;
      const double left = deadline_.secondsLeft(Instant::now(clock_));
      if (left <= 0) return own("expired");
      const int timeout = static_cast<int>(std::ceil(std::min(left, kSliceSeconds) * 1000));
      pollfd entry{fd, events, 0};
      const int result = ::poll(&entry, 1, timeout);
      if (result > 0) return {};
      if (result == 0 || errno == EINTR) continue;
      return own("offline");
    }
  }

 private:
  Deadline deadline_;
  bool mutation_;
  bool sent_ = false;
  const platform::Clock& clock_;
  const std::atomic<bool>& cancelled_;
};

Expected<platform::UniqueFd, Failure> connectEndpoint(const std::string& endpoint, Exchange& exchange) {
  const std::string folder = std::filesystem::path(endpoint).parent_path().string();
  if (auto checked = requirePrivate(folder, true); !checked) return Unexpected{checked.error()};
  if (auto live = exchange.check(); !live) return Unexpected{live.error()};

  struct stat status {};
  if (::lstat(endpoint.c_str(), &status) != 0 || status.st_uid != ::getuid() || (status.st_mode & 077) != 0 ||
      !S_ISSOCK(status.st_mode)) {
    return fail("offline");
  }
  // Linux has no per-socket switch for the broken-pipe signal: every send
  // passes MSG_NOSIGNAL instead.
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail("offline");
  const auto address = platform::unixSocketAddress(endpoint);
  if (!address) return fail("offline");
  if (auto live = exchange.check(); !live) return Unexpected{live.error()};

  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return fail("offline");
    if (auto writable = exchange.ready(fd.get(), POLLOUT); !writable) return Unexpected{writable.error()};
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) return fail("offline");
  }
  return fd;
}

Expected<void, Failure> writeAll(int fd, const platform::crypto::SecretBytes& line, Exchange& exchange) {
  size_t written = 0;
  while (written < line.size()) {
    if (auto writable = exchange.ready(fd, POLLOUT); !writable) return writable;
    if (auto live = exchange.check(); !live) return live;
    const ssize_t count = ::send(fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (count <= 0) return exchange.own("offline");
    exchange.markSent();
    written += static_cast<size_t>(count);
  }
  return {};
}

// Reads until the bytes end with a line feed; the buffer holds one byte more
// than a reply may, so that a longer one shows.
Expected<size_t, Failure> readLine(int fd, platform::crypto::SecretBytes& reply, const Exchange& exchange) {
  size_t received = 0;
  for (;;) {
    if (auto readable = exchange.ready(fd, POLLIN); !readable) return Unexpected{readable.error()};
    const size_t room = std::min(kReadSize, reply.size() - received);
    const ssize_t count = ::recv(fd, reply.data() + received, room, 0);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (count <= 0) return exchange.own("offline");
    received += static_cast<size_t>(count);
    if (received > lineMaximum) return exchange.own("protocol");
    if (reply.data()[received - 1] == '\n') return received;
  }
}

Expected<Bound<std::string>, Failure> readReply(std::string_view text, const std::string& id, Exchange& exchange,
                                                const platform::Clock& clock) {
  if (text.substr(0, text.size() - 1).find('\n') != std::string_view::npos) return exchange.own("protocol");
  auto parsed = JSON::object(text, lineMaximum);
  if (!parsed) return exchange.own("protocol");
  const nlohmann::json& reply = *parsed;
  const auto version = JSON::integer(text, "v");
  if (!version || *version != 2) return exchange.own("protocol");
  const auto replyID = reply.find("id");
  if (replyID == reply.end() || !replyID->is_string() || replyID->get_ref<const std::string&>() != id) {
    return exchange.own("protocol");
  }
  const auto ok = reply.find("ok");
  if (ok == reply.end() || !ok->is_boolean()) return exchange.own("protocol");

  if (!ok->get<bool>()) {
    if (!JSON::hasExactly(reply, {"v", "id", "ok", "error"})) return exchange.own("protocol");
    const auto& code = reply["error"];
    // The endpoint's own word is passed on as it is, even for a change.
    if (code.is_string() && isFailureCode(code.get_ref<const std::string&>())) {
      return fail(code.get<std::string>());
    }
    return exchange.own("protocol");
  }

  if (!JSON::hasExactly(reply, {"v", "id", "ok", "result", "deadlineMs"}) || !reply["result"].is_object()) {
    return exchange.own("protocol");
  }
  const auto deadlineMs = JSON::integer(text, "deadlineMs");
  if (!deadlineMs) return exchange.own("protocol");
  exchange.deadline().include(*deadlineMs, Instant::now(clock));
  if (auto live = exchange.check(); !live) return Unexpected{live.error()};
  std::string result;
  try {
    result = reply["result"].dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return exchange.own("protocol");
  }
  if (auto live = exchange.check(); !live) return Unexpected{live.error()};
  return Bound<std::string>{std::move(result), exchange.deadline(), exchange.mutation()};
}

// Ends a call's exchange if the call's frame goes before it finished, so
// that the thread, which the frame joins, stops within one slice; and drops
// the registration on the caller's token.
struct CallGuard {
  platform::CancellationToken token;
  uint64_t registration;
  std::shared_ptr<std::atomic<bool>> cancelled;
  CallGuard(platform::CancellationToken token, uint64_t registration, std::shared_ptr<std::atomic<bool>> cancelled)
      : token(std::move(token)), registration(registration), cancelled(std::move(cancelled)) {}
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  ~CallGuard() {
    cancelled->store(true);
    if (registration != 0) token.removeOnCancel(registration);
  }
};

}  // namespace

bool isTool(std::string_view name) { return std::find(kTools.begin(), kTools.end(), name) != kTools.end(); }

Deadline defaultDeadline(std::string_view name, Instant now) {
  return Deadline::after(name == "twk_capture" ? Deadline::captureMilliseconds : Deadline::defaultMilliseconds, now);
}

Expected<Bound<std::string>, Failure> requestResult(
    std::string_view name, const nlohmann::json& arguments, const std::string& credential,
    const std::optional<platform::crypto::Sha256Digest>& expectedCredentialHash, Deadline deadline,
    const platform::Clock& clock, const std::atomic<bool>& cancelled) {
  if (!isTool(name)) return fail("unsupported");
  const bool mutation = arguments.is_object() && arguments.contains("operationId");
  Exchange exchange(deadline, mutation, clock, cancelled);

  if (auto live = exchange.check(); !live) return Unexpected{live.error()};
  auto read = readCredential(credential, expectedCredentialHash, [&] { return exchange.check(); });
  if (!read) return Unexpected{read.error()};
  exchange.deadline().include(read->expiresAt, Instant::now(clock));
  if (auto live = exchange.check(); !live) return Unexpected{live.error()};

  auto fd = connectEndpoint(read->endpoint, exchange);
  if (!fd) return Unexpected{fd.error()};

  const std::string id = platform::crypto::newUuid(platform::crypto::LetterCase::lower);
  auto line = requestLine(name, arguments, id, read->token);
  if (!line) return Unexpected{line.error()};
  if (auto written = writeAll(fd->get(), *line, exchange); !written) return Unexpected{written.error()};

  platform::crypto::SecretBytes reply(lineMaximum + 1);
  const auto received = readLine(fd->get(), reply, exchange);
  if (!received) return Unexpected{received.error()};
  return readReply(textOf(reply, *received), id, exchange, clock);
}

Expected<std::string, Failure> request(std::string_view name, const nlohmann::json& arguments,
                                       const std::string& credential,
                                       const std::optional<platform::crypto::Sha256Digest>& expectedCredentialHash,
                                       const platform::Clock& clock, const std::atomic<bool>& cancelled) {
  auto bound = requestResult(name, arguments, credential, expectedCredentialHash,
                             defaultDeadline(name, Instant::now(clock)), clock, cancelled);
  if (!bound) return Unexpected{bound.error()};
  if (auto live = bound->requireLive(clock, cancelled.load()); !live) return Unexpected{live.error()};
  return std::move(bound->value);
}

QCoro::Task<Expected<Bound<std::string>, Failure>> callResult(
    std::string name, nlohmann::json arguments, std::optional<std::string> credential,
    std::optional<platform::crypto::Sha256Digest> expectedCredentialHash, std::optional<Deadline> deadline,
    const platform::Clock& clock, platform::CancellationToken cancellation) {
  const std::string location = credential ? *credential : credentialURL();
  const Deadline limits = deadline ? *deadline : defaultDeadline(name, Instant::now(clock));
  // The token is read on this thread only; the call's thread sees a flag
  // that the token's callback sets.
  auto cancelled = std::make_shared<std::atomic<bool>>(cancellation.isCancelled());
  // A call blocks its thread for up to its deadline: a thread of its own,
  // never a shared pool that other work waits on.
  auto thread = std::make_shared<platform::SerialQueue>("intent call");
  const uint64_t registration = cancellation.onCancel([cancelled] { cancelled->store(true); });
  const CallGuard guard(cancellation, registration, cancelled);
  auto exchange = thread->run([name, arguments, location, expectedCredentialHash, limits, &clock, cancelled] {
    return requestResult(name, arguments, location, expectedCredentialHash, limits, clock, *cancelled);
  });
  auto outcome = co_await exchange;
  if (!outcome) co_return outcome;
  if (auto live = outcome->requireLive(clock, cancellation.isCancelled()); !live) co_return Unexpected{live.error()};
  co_return outcome;
}

QCoro::Task<Expected<std::string, Failure>> call(std::string name, nlohmann::json arguments,
                                                 std::optional<std::string> credential,
                                                 std::optional<platform::crypto::Sha256Digest> expectedCredentialHash,
                                                 const platform::Clock& clock,
                                                 platform::CancellationToken cancellation) {
  const std::optional<Deadline> fromNow;
  auto called = callResult(std::move(name), std::move(arguments), std::move(credential),
                           std::move(expectedCredentialHash), fromNow, clock, cancellation);
  auto bound = co_await called;
  if (!bound) co_return Unexpected{bound.error()};
  if (auto live = bound->requireLive(clock, cancellation.isCancelled()); !live) co_return Unexpected{live.error()};
  co_return std::move(bound->value);
}

}  // namespace tw::RemoteAutomationIntentClient
