#include "remote_modes/enrolment/remote_external_enrollment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "remote_modes/remote_automation_enrollment.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"

namespace tw {
namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

[[noreturn]] void refuse() {
  (void)platform::writeAll(STDERR_FILENO, RemoteExternalEnrollment::failureLine(RemoteFailure::forbidden));
  std::exit(1);
}

}  // namespace

bool RemoteExternalEnrollment::handle(const Arguments& arguments, const AppBundle& main) {
  if (!RemoteExternalEnrollmentProtocol::claimsMode(arguments)) return false;
  if (!RemoteExternalEnrollmentProtocol::acceptsMode(arguments, AppBuildScope::isBackground(main))) refuse();
  // The channel comes first: it proves the parent and waits for its
  // handshake before anything of this Mac is read.
  auto channel = RemoteExternalEnrollmentChannel::make();
  if (!channel) refuse();
  auto held = std::make_shared<std::unique_ptr<RemoteExternalEnrollmentChannel>>(std::move(*channel));
  std::exit(RemoteModeEnvironment::runProcess(main, [held](const RemoteModeEnvironment& environment) {
    return run(std::move(*held), Environment::system(environment));
  }));
}

RemoteExternalEnrollment::Environment RemoteExternalEnrollment::Environment::system(const RemoteModeEnvironment& mode) {
  return Environment(mode, RemotePairingSharedApproval::environment(mode));
}

platform::Alert RemoteExternalEnrollment::consentAlert(std::string title, std::string message) {
  platform::Alert alert;
  alert.message = AppText::message(title);
  alert.informativeText = std::move(message);
  // The safe answer is the one every key gives; allowing takes a click.
  alert.buttons = {AppText::message(std::string(RemoteAutomationEnrollment::cancelButton)),
                   AppText::message(std::string(RemoteAutomationEnrollment::allowButton))};
  alert.returnButton = 0;
  alert.escapeButton = 0;
  return alert;
}

std::string RemoteExternalEnrollment::pairingMessage(std::string_view hostFingerprint,
                                                     std::string_view controllerFingerprint,
                                                     const std::vector<std::string>& caps) {
  // Line by line in the Mac's language; in Korean exactly as written.
  return AppText::messageFormat("호스트 키 지문: %@", {std::string(hostFingerprint)}) + "\n" +
         AppText::messageFormat("컨트롤러 키 지문: %@", {std::string(controllerFingerprint)}) + "\n\n" + joined(caps) +
         "\n\n" + AppText::message("선택한 기기에 위 권한과 확장 제어 v1을 허용합니다. 공유 책상 권한은 별도 승인합니다.");
}

std::string RemoteExternalEnrollment::credentialMessage(std::string_view controllerID,
                                                        const RemoteExternalEnrollmentProtocol::Request& request) {
  return std::string(controllerID) + "\n\n" + AppText::messageFormat("권한: %@", {joined(request.scope.caps())}) +
         "\n" + AppText::messageFormat("도구: %@", {joined(request.scope.tools())}) + "\n" +
         AppText::messageFormat("동작: %@", {joined(request.scope.actions())}) + "\n" +
         AppText::messageFormat("만료: %@", {RemoteAutomationEnrollment::utcStamp(request.expiresAt)}) + "\n\n" +
         AppText::message("다시 발급하면 이 기기의 이전 자동화 접근이 종료될 수 있습니다. 서버 권한 단위는 capability이며 "
                          "도구·동작은 외부 broker의 추가 제한입니다.");
}

std::string RemoteExternalEnrollment::failureLine(const RemoteError& error) {
  return std::string(failurePrefix) + std::string(error.code()) + "\n";
}

}  // namespace tw
