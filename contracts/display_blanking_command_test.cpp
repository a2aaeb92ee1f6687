#include "contracts/display_blanking_command.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "base/uuid_text.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_application.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// A bus and a temporary folder of our own, the request's clock, and an
// observer that sees what the request posts.
class DisplayBlankingCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(center_.observe(DisplayBlankingCommand::requested(),
                                [this](const auto& posted) { requests_.push_back(posted); }));
  }

  // Each poll's pause passes on the clock, and the loop delivers what was posted.
  RuntimeDiagnostics::RequestContext context(std::function<void()> duringPause = {}) {
    return {center_, folder(), "not used", clock_, [this, duringPause](std::chrono::nanoseconds pause) {
              QCoreApplication::processEvents();
              clock_.advance(pause);
              if (duringPause) duringPause();
            }};
  }
  std::string folder() const { return dir_.path().toStdString(); }
  QStringList replyFiles() const { return QDir(dir_.path()).entryList({"Quorvane-runtime-*"}, QDir::Files); }
  std::chrono::nanoseconds elapsed() const { return clock_.uptime() - 100s; }

  std::unique_ptr<QCoreApplication> app_ = testing::applicationForTest();
  QTemporaryDir dir_;
  platform::ManualClock clock_{1'800'000'000s, 100s};
  platform::DistributedCenter center_{folder() + "/bus", clock_};
  std::vector<platform::DistributedNotification> requests_;
};

TEST_F(DisplayBlankingCommandTest, AnUnknownActionPostsNothing) {
  EXPECT_TRUE(DisplayBlankingCommand::valid("toggle"));
  const auto reply = DisplayBlankingCommand::request("dim", context());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "유효하지 않은 화면 끄기 요청입니다.");
  QCoreApplication::processEvents();
  EXPECT_TRUE(requests_.empty());
}

TEST_F(DisplayBlankingCommandTest, WithoutAnAnswerItGivesUpAfterTwelveSecondsAndLeavesNoFile) {
  const auto reply = DisplayBlankingCommand::request("on", context());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "실행 중인 앱의 화면 끄기 응답이 없습니다.");
  EXPECT_EQ(elapsed(), 12s);
  EXPECT_TRUE(replyFiles().isEmpty());

  ASSERT_EQ(requests_.size(), 1u);
  const auto& posted = requests_[0];
  EXPECT_EQ(posted.name, "com.vesk.Quorvane.displayBlanking");
  ASSERT_TRUE(posted.object);
  EXPECT_TRUE(isUuidText(*posted.object, UuidCase::upper));
  EXPECT_EQ(posted.userInfo, (json::Json{{"requestedAt", 1'800'000'000.0}, {"action", "on"}}));
}

TEST_F(DisplayBlankingCommandTest, AReplyJustBeforeTheDeadlineIsTakenAndItsFileDeleted) {
  bool answered = false;
  const auto reply = DisplayBlankingCommand::request(
      "toggle", context([&] {
        if (answered || requests_.empty() || elapsed() < 11'900ms) return;
        const auto& posted = requests_[0];
        answered =
            RuntimeDiagnostics::reply(*posted.object, posted.userInfo["requestedAt"].get<double>(), {{"blanked", true}},
                                      folder(), posted.userInfo["requestedAt"].get<double>());
      }));
  ASSERT_TRUE(answered);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, R"({"blanked":true,"schema":1})");
  EXPECT_TRUE(replyFiles().isEmpty());
  EXPECT_LT(elapsed(), 12s);
}

}  // namespace
}  // namespace tw
