#include "remote_modes/remote_automation_enrollment.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "remote/automation/remote_automation_private_pipe.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"

namespace tw {
namespace {

bool present(const RemoteAutomationEnrollment::Arguments& arguments, std::string_view option) {
  return std::find(arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end(), option) !=
         arguments.end();
}

[[noreturn]] void endWith(std::string_view message, int status) {
  (void)platform::writeAll(STDERR_FILENO, message);
  std::exit(status);
}

// The shipped sign-in: a page of its own for every run.
QCoro::Task<Expected<RemoteMacLogin::Session, RemoteError>> signInAfresh(platform::CancellationToken cancel) {
  RemoteMacLogin login;
  auto authorizing = login.authorize(std::move(cancel));
  auto session = co_await authorizing;
  co_return session;
}

}  // namespace

std::optional<RemoteAutomationEnrollment::Mode> RemoteAutomationEnrollment::mode(const Arguments& arguments) {
  if (present(arguments, nodeOption)) return Mode::node;
  if (present(arguments, pipeOption)) return Mode::pipe;
  return std::nullopt;
}

bool RemoteAutomationEnrollment::handle(const Arguments& arguments, const AppBundle& main,
                                        const External& external) {
  if (external && external(arguments, main)) return true;
  if (present(arguments, RemoteExternalEnrollmentProtocol::mode)) endWith(externalFailureMessage, 1);
  const auto chosen = mode(arguments);
  if (!chosen) return false;
  // Only a pipe of our own user proves that what is written reaches the
  // client that started us; the node mode proves its streams itself.
  const bool admitted = arguments.size() == 2 && AppBuildScope::isBackground(main) &&
                        (*chosen == Mode::node || RemoteAutomationGrantContract::isPrivateOutputPipe(STDOUT_FILENO));
  if (!admitted) endWith(preconditionMessage, 1);
  const Mode running = *chosen;
  std::exit(RemoteModeEnvironment::runProcess(main, [running](const RemoteModeEnvironment& environment) {
    return run(running, Environment::system(environment));
  }));
}

RemoteAutomationEnrollment::Environment RemoteAutomationEnrollment::Environment::system(
    const RemoteModeEnvironment& mode) {
  Environment environment(mode, RemotePairingSharedApproval::environment(mode));
  environment.signIn = signInAfresh;
  return environment;
}

Expected<platform::crypto::SecretBytes, RemoteError> RemoteAutomationEnrollment::readRequest(
    int input, const platform::Clock& clock) {
  using namespace std::chrono;
  const auto wallEnd = clock.wallNow() + inputLifetime;
  const auto uptimeEnd = clock.uptime() + inputLifetime;
  // One byte past the limit is enough to know the request is too long.
  platform::crypto::SecretBytes buffer(requestMaximum + 1);
  size_t total = 0;
  while (true) {
    const auto remaining = std::min(wallEnd - clock.wallNow(), uptimeEnd - clock.uptime());
    if (remaining <= nanoseconds(0)) return Unexpected{RemoteError(RemoteFailure::expired)};
    const auto slice = std::min(ceil<milliseconds>(remaining), milliseconds(inputSlice));
    pollfd descriptor{input, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(slice.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Unexpected{RemoteError(RemoteFailure::protocolError)};
    }
    if (ready == 0) continue;  // the slice passed: look at the clocks again
    if ((descriptor.revents & POLLNVAL) != 0) return Unexpected{RemoteError(RemoteFailure::protocolError)};
    // Readable or hung up: a read now returns at once, with data or the end.
    const size_t block = std::min(requestMaximum, buffer.size() - total);
    const ssize_t read = ::read(input, buffer.data() + total, block);
    if (read < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Unexpected{RemoteError(RemoteFailure::protocolError)};
    }
    if (read == 0) break;
    total += static_cast<size_t>(read);
    if (total > requestMaximum) return Unexpected{RemoteError(RemoteFailure::limited)};
  }
  return platform::crypto::SecretBytes(buffer.bytes().first(total));
}

std::string RemoteAutomationEnrollment::utcStamp(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::gmtime_r(&time, &parts) == nullptr) return {};
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return std::string(text, length);
}

platform::Alert RemoteAutomationEnrollment::consentAlert(const RemoteAutomationGrantContract::Request& request) {
  static constexpr std::pair<std::string_view, std::string_view> notes[] = {
      {"control.read", "\n\n기능 및 콘솔 잠금·에이전트 상태 조회를 별도로 허용합니다. 최소 연결 상태 조회 권한과 다릅니다."},
      {"input.control",
       "\n\n입력 제어는 앱 조작과 앱을 통한 명령 실행을 허용합니다. 최대 5분 뒤 만료됩니다. 잠금 화면 인증에는 "
       "사용할 수 없습니다."},
      {"screen.view", "\n\n화면의 개인 정보가 승인한 자동화 클라이언트에 전달될 수 있습니다. 최대 5분 뒤 만료됩니다."},
  };
  const auto& caps = request.caps();
  std::string joined;
  for (const std::string& name : caps) joined += (joined.empty() ? "" : ", ") + name;
  std::string text = request.deviceID() + "\n\n" + joined + "\n\n" + utcStamp(request.expiresAt()) +
                     "\n\n다시 발급하면 이 기기의 이전 자동화 접근이 종료됩니다.";
  for (const auto& [capability, note] : notes) {
    if (std::find(caps.begin(), caps.end(), capability) != caps.end()) text += note;
  }
  platform::Alert alert;
  // Each Korean line is a whole sentence, looked up on its own.
  alert.message = AppText::message(std::string(alertMessage));
  alert.informativeText = AppText::message(text);
  // The safe answer is the one every key gives; allowing takes a click.
  alert.buttons = {AppText::message(std::string(cancelButton)), AppText::message(std::string(allowButton))};
  alert.returnButton = 0;
  alert.escapeButton = 0;
  return alert;
}

}  // namespace tw
