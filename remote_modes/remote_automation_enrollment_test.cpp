#include "remote_modes/remote_automation_enrollment.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/automation/testing_remote_automation.hpp"

namespace tw {
namespace {
namespace automation_enrollment {

using namespace std::chrono_literals;

std::string textOf(const platform::crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(RemoteAutomationEnrollment, TheModeIsNamedByEitherOptionAndTheNodeWins) {
  using Mode = RemoteAutomationEnrollment::Mode;
  const struct {
    RemoteAutomationEnrollment::Arguments arguments;
    std::optional<Mode> mode;
  } cases[] = {
      {{"agent", "--automation-delegate"}, Mode::pipe},
      {{"agent", "--automation-delegate-node-v1"}, Mode::node},
      {{"agent", "--automation-delegate", "--automation-delegate-node-v1"}, Mode::node},
      {{"agent", "x", "--automation-delegate"}, Mode::pipe},
      {{"--automation-delegate"}, std::nullopt},
      {{"agent", "--automation-delegates"}, std::nullopt},
      {{"agent"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteAutomationEnrollment::mode(c.arguments), c.mode) << c.arguments.back();
  }
}

TEST(RemoteAutomationEnrollment, TheRequestIsJoinedFromShortWritesAndLimitedToFourKilobytes) {
  const platform::ManualClock clock{std::chrono::seconds(testing::automationNow)};
  {
    auto pipe = platform::makePipe().value();
    std::thread writer([fd = std::move(pipe.write)]() mutable {
      for (const char* part : {"{\"deviceId\"", ":", "\"x\"}"}) {
        ASSERT_GT(::write(fd.get(), part, std::strlen(part)), 0);
        std::this_thread::sleep_for(5ms);
      }
    });
    const auto read = RemoteAutomationEnrollment::readRequest(pipe.read.get(), clock);
    writer.join();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(textOf(*read), "{\"deviceId\":\"x\"}");
  }
  for (const size_t size : {size_t{4'096}, size_t{4'097}}) {
    auto pipe = platform::makePipe().value();
    std::thread writer([fd = std::move(pipe.write), size]() mutable {
      const std::string body(size, ' ');
      ASSERT_EQ(::write(fd.get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
    });
    const auto read = RemoteAutomationEnrollment::readRequest(pipe.read.get(), clock);
    writer.join();
    if (size == 4'096) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->size(), size);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), RemoteError(RemoteFailure::limited));
    }
  }
}

TEST(RemoteAutomationEnrollment, AWriterThatNeverClosesIsGivenUpOnWhenEitherClockPassesTheLifetime) {
  for (const bool wall : {true, false}) {
    SCOPED_TRACE(wall ? "wall clock" : "uptime");
    platform::ManualClock clock{std::chrono::seconds(testing::automationNow)};
    auto pipe = platform::makePipe().value();
    auto reading = std::async(std::launch::async, [&] {
      return RemoteAutomationEnrollment::readRequest(pipe.read.get(), clock);
    });
    // An advance made before the read took its start moves only that start.
    bool ended = false;
    for (int round = 0; round < 40 && !ended; ++round) {
      if (wall) {
        clock.setWall(clock.wallNow() + RemoteAutomationEnrollment::inputLifetime);
      } else {
        clock.advanceUptime(RemoteAutomationEnrollment::inputLifetime);
      }
      ended = reading.wait_for(100ms) == std::future_status::ready;
    }
    ASSERT_TRUE(ended);
    const auto read = reading.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), RemoteError(RemoteFailure::expired));
  }
}

TEST(RemoteAutomationEnrollment, TheAlertNamesTheGrantAndOnlyAClickAllowsIt) {
  const std::string device(43, 'D');
  // 2023-11-14 22:13:20 UTC plus four minutes.
  const nlohmann::json body = {
      {"deviceId", device}, {"caps", {"control.read", "input.control", "screen.view"}}, {"expiresAt", 1'700'000'240}};
  const auto request =
      RemoteAutomationGrantContract::Request::init(body.get<RemoteJSON::Object>(), testing::automationNow);
  ASSERT_TRUE(request) << request.error();
  const auto alert = RemoteAutomationEnrollment::consentAlert(*request);
  EXPECT_EQ(alert.message, "자동화 접근을 허용하시겠습니까?");
  EXPECT_EQ(alert.informativeText,
            device +
                "\n\ncontrol.read, input.control, screen.view\n\n2023-11-14 22:17:20 +0000"
                "\n\n다시 발급하면 이 기기의 이전 자동화 접근이 종료됩니다."
                "\n\n기능 및 콘솔 잠금·에이전트 상태 조회를 별도로 허용합니다. 최소 연결 상태 조회 권한과 다릅니다."
                "\n\n입력 제어는 앱 조작과 앱을 통한 명령 실행을 허용합니다. 최대 5분 뒤 만료됩니다. 잠금 화면 인증에는 "
                "사용할 수 없습니다."
                "\n\n화면의 개인 정보가 승인한 자동화 클라이언트에 전달될 수 있습니다. 최대 5분 뒤 만료됩니다.");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"취소", "허용"}));
  EXPECT_EQ(alert.returnButton, 0u);
  EXPECT_EQ(alert.escapeButton, 0u);

  const nlohmann::json plain = {{"deviceId", device}, {"caps", {"status.read"}}, {"expiresAt", 1'700'086'400}};
  const auto status =
      RemoteAutomationGrantContract::Request::init(plain.get<RemoteJSON::Object>(), testing::automationNow);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(RemoteAutomationEnrollment::consentAlert(*status).informativeText,
            device + "\n\nstatus.read\n\n2023-11-15 22:13:20 +0000\n\n다시 발급하면 이 기기의 이전 자동화 접근이 종료됩니다.");
}

}  // namespace automation_enrollment
}  // namespace
}  // namespace tw
