#include "remote_modes/enrolment/remote_external_enrollment.hpp"

#include <gtest/gtest.h>

#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"

namespace tw {
namespace {
namespace external_enrollment {

TEST(RemoteExternalEnrollment, BothAlertsOfferCancelOnEveryKeyAndAllowOnlyByClick) {
  const auto alert = RemoteExternalEnrollment::consentAlert("title", "<b>text</b>");
  EXPECT_EQ(alert.message, "title");
  EXPECT_EQ(alert.informativeText, "<b>text</b>");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"취소", "허용"}));
  EXPECT_EQ(alert.returnButton, 0u);
  EXPECT_EQ(alert.escapeButton, 0u);
  EXPECT_TRUE(alert.fields.empty());
  EXPECT_TRUE(alert.switches.empty());
}

TEST(RemoteExternalEnrollment, ThePairingTextNamesBothFingerprintsAndTheAnnouncedCapabilities) {
  EXPECT_EQ(RemoteExternalEnrollment::pairingMessage("HOST", "CTRL", {"display.read", "status.read"}),
            "호스트 키 지문: HOST\n컨트롤러 키 지문: CTRL\n\ndisplay.read, status.read\n\n"
            "선택한 기기에 위 권한과 확장 제어 v1을 허용합니다. 공유 책상 권한은 별도 승인합니다.");
}

TEST(RemoteExternalEnrollment, TheCredentialTextListsTheScopeAndItsExpiryInUniversalTime) {
  const auto pending = testing::enrollmentPending();
  const auto request =
      RemoteExternalEnrollmentProtocol::parseRequest(testing::requestFrame(pending->challenge(),
                                                                           {.delegateExp = 1'700'000'900}),
                                                     pending->challenge(), testing::kEnrollmentNow)
          .value();
  EXPECT_EQ(RemoteExternalEnrollment::credentialMessage("controller-id", request),
            "controller-id\n\n권한: display.read\n도구: twk_displays\n동작: displays\n만료: 2023-11-14 22:28:20 +0000"
            "\n\n다시 발급하면 이 기기의 이전 자동화 접근이 종료될 수 있습니다. 서버 권한 단위는 capability이며 "
            "도구·동작은 외부 broker의 추가 제한입니다.");
}

TEST(RemoteExternalEnrollment, TheFailureLineCarriesTheWireNameOrIndeterminate) {
  const struct {
    RemoteError error;
    const char* line;
  } cases[] = {
      {RemoteFailure::forbidden, "External enrollment failed: forbidden\n"},
      {RemoteFailure::authenticationRequired, "External enrollment failed: authenticationRequired\n"},
      {RemoteError(RemoteError::Cancelled{}), "External enrollment failed: indeterminate\n"},
      {RemoteError(RemoteError::Platform{"keychain"}), "External enrollment failed: indeterminate\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteExternalEnrollment::failureLine(c.error), c.line);
}

}  // namespace external_enrollment
}  // namespace
}  // namespace tw
