#include "links/helper_session.hpp"

#include <poll.h>
#include <unistd.h>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "contracts/mac_power_contract.hpp"
#include "links/process_runner.hpp"
#include "rpc/mac_power_session_header.hpp"
#include "rpc/operation_names.hpp"
#include "platform/runtime/clock/clock_span.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

constexpr int kWaitStepMs = 50;
constexpr size_t kReadChunk = 65'536;

constexpr const char* kClosed = "도우미 연결을 종료했습니다.";
constexpr const char* kTimedOut = "도우미 응답 시간이 초과되었습니다.";
constexpr const char* kWaitFailed = "도우미 통신을 확인하지 못했습니다.";
constexpr const char* kDisconnected = "도우미 연결이 끊어졌습니다.";

// A one-shot helper writes one reply and its line feed; a peer's ssh child
// that writes more cannot grow this process's memory further.
constexpr size_t kOneShotOutputLimit = HelperSession::replyLimit + 1;

Unexpected<QuorvaneError> failure(const char* message) { return Unexpected{QuorvaneError(message)}; }

double seconds(platform::Clock::Nanoseconds value) { return std::chrono::duration<double>(value).count(); }


// The program this machine runs for `executable`: ssh through its stand-in,
// which adds the simulated Mac's configuration; anything else as it is.
Expected<std::string, QuorvaneError> runnable(const std::string& executable) {
  if (executable != HelperSession::sshExecutable) return executable;
  auto program = platform::tool(executable);
  if (!program) return Unexpected{QuorvaneError(program.error())};
  return *program;
}

Expected<void, QuorvaneError> checkPassword(const RPCRequest& request, const HelperSessionPassword* password,
                                            bool powerSession) {
  const auto unsupported = failure("지원하지 않는 인증 요청입니다.");
  if (!powerSession) {
    if (password) return unsupported;
    return {};
  }
  if (request.operation != MacPowerContract::write) return unsupported;
  if (!password) return {};
  const std::string_view bytes = password->bytes();
  const bool wellFormed = !bytes.empty() && bytes.size() <= HelperSession::passwordLimit && bytes.back() == '\n' &&
                          bytes.find('\n') == bytes.size() - 1;
  if (!wellFormed) return failure("유효하지 않은 인증 요청입니다.");
  return {};
}

// `head`, one line feed, then the password bytes (which end with their own
// line feed). Reserved at its final size, so no copy of the password is ever
// left behind in a grown-out buffer; the caller wipes it.
std::string withPassword(std::string_view head, const HelperSessionPassword* password) {
  std::string line;
  line.reserve(head.size() + 1 + (password ? password->size() : 0));
  line.append(head);
  line.push_back('\n');
  if (password) line.append(password->bytes());
  return line;
}

// Wipes a string that held a password when it goes out of scope, whatever the
// way out.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { wipeString(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

// One wait of at most 50 ms for `events` on `fd`: true when it is ready,
// false when the step passed, an error when the wait failed or the other
// end went away.
Expected<bool, QuorvaneError> waitStep(int fd, short events) {
  pollfd p{fd, events, 0};
  const int r = ::poll(&p, 1, kWaitStepMs);
  if (r < 0) {
    if (errno == EINTR) return false;
    return failure(kWaitFailed);
  }
  if (r == 0) return false;
  if (!(p.revents & events)) return failure(kDisconnected);
  return true;
}

}  // namespace

// The end of one exchange: the earlier of an uptime and a wall-clock limit.
struct HelperSession::Deadline {
  platform::Clock::Nanoseconds uptime;
  platform::Clock::Nanoseconds wall;

  static Deadline after(const platform::Clock& clock, double limit) {
    const auto span = platform::spanOfSeconds(limit);
    return {clock.uptime() + span, clock.wallNow() + span};
  }
  bool passed(const platform::Clock& clock) const { return clock.uptime() >= uptime || clock.wallNow() >= wall; }
};

std::span<const std::string_view> HelperSession::operations() {
  static constexpr std::array<std::string_view, 8> kOperations{
      HelperOperations::hello,
      HelperOperations::observationStamp,
      HelperOperations::displaySettings,
      HelperOperations::desk,
      HelperOperations::syncHint,
      HelperOperations::deskEditStatus,
      HelperOperations::displaySettingsPreviewActive,
      MacPowerContract::read,
  };
  return kOperations;
}

bool HelperSession::servesResident(std::string_view operation) {
  const auto all = operations();
  return std::find(all.begin(), all.end(), operation) != all.end();
}

HelperSession::HelperSession(std::string executable, std::vector<std::string> arguments,
                             std::vector<std::string> serveArguments, double timeout, double legacyProbeInterval,
                             bool powerSession, const platform::Clock& clock)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      serveArguments_(std::move(serveArguments)),
      timeout_(timeout),
      legacyProbeInterval_(legacyProbeInterval),
      powerSession_(powerSession),
      clock_(clock) {}

HelperSession::~HelperSession() { close(); }

QCoro::Task<Expected<RPCResponse, QuorvaneError>> HelperSession::request(
    RPCRequest request, std::optional<HelperSessionPassword> password) {
  // The password moves into the job and is wiped there; nothing of it stays
  // in this frame.
  auto job = [this, request = std::move(request), password = std::move(password)]() mutable {
    auto result = exchange(request, password ? &*password : nullptr);
    if (password) password->wipe();
    return result;
  };
  co_return co_await queue_.run(std::move(job));
}

void HelperSession::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  queue_.run([this] { stop(); });
}

bool HelperSession::isClosed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

double HelperSession::uptime() const { return seconds(clock_.uptime()); }

std::string_view HelperSession::capability() const {
  return powerSession_ ? MacPowerContract::sessionCapability : readsCapability;
}

Expected<RPCResponse, QuorvaneError> HelperSession::exchange(const RPCRequest& request,
                                                             const HelperSessionPassword* password) {
  auto result = perform(request, password);
  if (!result) {
    // A failed exchange leaves the child in an unknown state: end it, and ask
    // the helper what it offers before the next request.
    stop();
    supportsSession_.reset();
  }
  return result;
}

Expected<RPCResponse, QuorvaneError> HelperSession::perform(const RPCRequest& request,
                                                            const HelperSessionPassword* password) {
  if (isClosed()) return failure(kClosed);
  if (auto checked = checkPassword(request, password, powerSession_); !checked) return Unexpected{checked.error()};

  std::string encoded;
  try {
    encoded = json::encode(request);
  } catch (const json::EncodeError& e) {
    return Unexpected{QuorvaneError(e.what())};
  }
  if (encoded.size() >= requestLimit) return failure("요청이 너무 큽니다.");

  const bool probeDue = !supportsSession_ || (!*supportsSession_ && uptime() - lastNegotiation_ >= legacyProbeInterval_);
  if (probeDue) {
    if (auto negotiated = negotiate(); !negotiated) return Unexpected{negotiated.error()};
  }

  const bool residentWay = *supportsSession_ && (powerSession_ || servesResident(request.operation));
  if (residentWay) return resident(request, encoded, password);
  return oneShot(encoded, password);
}

Expected<void, QuorvaneError> HelperSession::negotiate() {
  RPCRequest hello;
  hello.operation = std::string(HelperOperations::hello);
  auto reply = oneShot(json::encode(hello), nullptr);
  if (!reply) return Unexpected{reply.error()};
  const auto& offered = reply->capabilities;
  supportsSession_ = offered && std::find(offered->begin(), offered->end(), capability()) != offered->end();
  lastNegotiation_ = uptime();
  return {};
}

Expected<RPCResponse, QuorvaneError> HelperSession::oneShot(const std::string& encoded,
                                                            const HelperSessionPassword* password) {
  auto program = runnable(executable_);
  if (!program) return Unexpected{program.error()};
  if (!password) {
    auto output = checkedProcess(*program, arguments_, encoded, timeout_, clock_, kOneShotOutputLimit);
    if (!output) return Unexpected{output.error()};
    return decoded(*output);
  }

  // The power authorisation: the request, a line feed and the password on
  // standard input. Over SSH the option belongs to the remote command line.
  std::vector<std::string> arguments = arguments_;
  if (executable_ == sshExecutable && !arguments.empty()) {
    arguments.back() += " " + std::string(macPowerAuthOption);
  } else {
    arguments.emplace_back(macPowerAuthOption);
  }
  std::optional<std::string> input(withPassword(encoded, password));
  WipeOnExit wipe(*input);
  auto output = checkedProcess(*program, arguments, input, timeout_, clock_, kOneShotOutputLimit);
  if (!output) return Unexpected{output.error()};
  return decoded(*output);
}

Expected<RPCResponse, QuorvaneError> HelperSession::resident(const RPCRequest& request, const std::string& encoded,
                                                             const HelperSessionPassword* password) {
  if (!process_) {
    auto program = runnable(executable_);
    if (!program) return Unexpected{program.error()};
    auto child = HelperSessionChild::start(*program, serveArguments_);
    if (!child) return Unexpected{child.error()};
    process_.emplace(std::move(*child));
    buffered_.clear();
  }
  if (process_->input() < 0 || process_->output() < 0) return failure("도우미 연결을 열지 못했습니다.");

  const Deadline deadline = Deadline::after(clock_, timeout_);
  std::string line;
  if (powerSession_) {
    line = withPassword(json::encode(MacPowerSessionHeader{request, password != nullptr}), password);
  } else {
    line = withPassword(encoded, nullptr);
  }
  WipeOnExit wipe(line);

  if (auto written = writeLine(line, deadline); !written) return Unexpected{written.error()};
  auto reply = readLine(deadline);
  if (!reply) return Unexpected{reply.error()};
  return decoded(*reply);
}

Expected<void, QuorvaneError> HelperSession::writeLine(std::string_view line, const Deadline& deadline) {
  platform::SigpipeGuard sigpipe;
  while (!line.empty()) {
    if (isClosed()) return failure(kClosed);
    if (deadline.passed(clock_)) return failure(kTimedOut);
    auto ready = waitStep(process_->input(), POLLOUT);
    if (!ready) return Unexpected{ready.error()};
    if (!*ready) continue;
    const ssize_t n = ::write(process_->input(), line.data(), line.size());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0 && errno == EPIPE) sigpipe.noteBrokenPipe();
    if (n <= 0) return failure(kDisconnected);
    line.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Expected<std::string, QuorvaneError> HelperSession::readLine(const Deadline& deadline) {
  size_t searched = 0;  // bytes of buffered_ already known to hold no line feed
  char chunk[kReadChunk];
  for (;;) {
    const auto end = buffered_.find('\n', searched);
    if (end != std::string::npos) {
      std::string reply = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return reply;
    }
    searched = buffered_.size();
    if (buffered_.size() > replyLimit) return failure("도우미 응답이 너무 큽니다.");
    if (isClosed()) return failure(kClosed);
    if (deadline.passed(clock_)) return failure(kTimedOut);
    auto ready = waitStep(process_->output(), POLLIN);
    if (!ready) return Unexpected{ready.error()};
    if (!*ready) continue;
    const ssize_t n = ::read(process_->output(), chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return failure(kDisconnected);
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

Expected<RPCResponse, QuorvaneError> HelperSession::decoded(std::string_view reply) const {
  auto response = json::decode<RPCResponse>(reply, DateForm::iso8601);
  if (!response) return Unexpected{QuorvaneError(response.error())};
  // A power session hands a refusal back: the caller reads its `error`.
  if (powerSession_ || response->ok) return std::move(*response);
  return Unexpected{QuorvaneError(response->error.value_or("도우미 요청 실패"))};
}

void HelperSession::stop() {
  process_.reset();
  buffered_.clear();
}

}  // namespace tw
