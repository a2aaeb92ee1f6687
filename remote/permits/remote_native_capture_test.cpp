#include "remote/permits/remote_native_capture.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/displays/sim_screen_capture.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/permits/testing_watched_screen_capture.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Result = Expected<RemoteCapture, RemoteError>;

constexpr int64_t kCaptureNow = 1'800'000'000;
constexpr const char* kBundle = "com.vesk.Quorvane";
constexpr const char* kWide = "A1A1A1A1-0000-4000-8000-00000000000A";
constexpr const char* kTall = "B2B2B2B2-0000-4000-8000-00000000000B";
constexpr const char* kSmall = "C3C3C3C3-0000-4000-8000-00000000000C";

TEST(RemoteNativeCapture, ConfiguredSizeKeepsTheLongerSideAtMost1920) {
  const std::pair<RemoteNativeCapture::Size, RemoteNativeCapture::Size> cases[] = {
      {{3840, 2160}, {1920, 1080}}, {{1280, 800}, {1280, 800}}, {{1920, 4000}, {921, 1920}},
      {{1920, 1080}, {1920, 1080}}, {{3840, 1}, {1920, 1}},
  };
  for (const auto& [display, configured] : cases) {
    EXPECT_EQ(RemoteNativeCapture::configuredSize(display.width, display.height), configured)
        << display.width << "x" << display.height;
  }
}

class RemoteNativeCaptureOnSimulatedMac : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kCaptureNow));
    ASSERT_EQ(sim({"mac", "init"}), 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kWide, "--mode", "3840x2160@60"}), 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kTall, "--mode", "1920x4000@60"}), 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kSmall, "--mode", "1280x800@60"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kBundle, "capture", "on"}), 0);
  }

  std::string home() const { return dir_.path().toStdString(); }
  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }

  RemoteExecutionContext context() {
    RemoteExecutionContext context;
    context.peer = "peer-A";
    context.scope = RemoteNativeConsole::current(console_);
    context.expiresAt = kCaptureNow + 300;
    context.stillAuthorized = [authorized = authorized_]() -> QCoro::Task<bool> { co_return *authorized; };
    context.clock = &clock_;
    return context;
  }

  Result capture(const std::string& uuid) { return capture(uuid, context()); }
  Result capture(const std::string& uuid, const RemoteExecutionContext& context) {
    auto result = start(RemoteNativeCapture::capture(uuid, context, {}, {watched_, console_, kBundle}));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    return result->has_value() ? **result : Result(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  QTemporaryDir dir_;
  platform::sim::SimHome mac_{dir_.path().toStdString()};
  platform::sim::SimScreenCapture framework_{mac_};
  testing::WatchedScreenCapture watched_{framework_};
  platform::sim::SimConsole console_{mac_};
  std::shared_ptr<bool> authorized_ = std::make_shared<bool>(true);
};

TEST_F(RemoteNativeCaptureOnSimulatedMac, CapturesTheDisplayOfTheExactUUIDAtItsConfiguredSize) {
  const std::tuple<const char*, int64_t, int64_t> cases[] = {
      {kWide, 1920, 1080}, {kTall, 921, 1920}, {kSmall, 1280, 800}};
  for (const auto& [uuid, width, height] : cases) {
    const Result taken = capture(uuid);
    ASSERT_TRUE(taken) << uuid << ": " << taken.error();
    EXPECT_EQ(taken->width, width) << uuid;
    EXPECT_EQ(taken->height, height) << uuid;
    ASSERT_GE(taken->jpeg.size(), 2u);
    EXPECT_EQ(taken->jpeg[0], 0xFF);
    EXPECT_EQ(taken->jpeg[1], 0xD8);
    EXPECT_LE(taken->jpeg.size(), RemoteCapture::largestImage);
  }
  // The platform's text form is upper case; nothing else names the display.
  EXPECT_EQ(capture(QString(kTall).toLower().toStdString()).error(), RemoteFailure::conflict);
  EXPECT_EQ(capture("B2B2B2B2-0000-4000-8000-00000000000F").error(), RemoteFailure::conflict);
}

TEST_F(RemoteNativeCaptureOnSimulatedMac, RefusesBeforeAskingTheFrameworkAndPassesItsErrorsOn) {
  struct Case {
    const char* label;
    std::vector<std::string> staged;
    std::function<void(RemoteExecutionContext&)> change;
    std::string code;
    int listings;
  };
  const Case cases[] = {
      {"no screen recording", {"permissions", "set", kBundle, "capture", "off"}, {}, "permissionRequired", 0},
      {"a locked console", {"console", "lock"}, {}, "authenticationRequired", 0},
      {"a scope that permits no GUI work", {},
       [](RemoteExecutionContext& c) { c.scope.state = RemoteConsoleScope::State::locked; },
       "authenticationRequired", 0},
      {"authority gone", {}, [this](RemoteExecutionContext&) { *authorized_ = false; }, "expired", 0},
      {"the listing fails", {"fault", "add", "api:capture.list", "--error", "x", "--count", "1"}, {}, "indeterminate",
       1},
      {"the display has no UUID", {"fault", "add", "api:capture.uuid", "--absent", "--match", std::string("uuid=") + kTall},
       {}, "conflict", 1},
      {"the capture fails", {"fault", "add", "api:capture.capture", "--error", "x", "--count", "1"}, {},
       "indeterminate", 1},
      {"no JPEG writer", {"fault", "add", "api:capture.encode", "--absent", "--count", "1"}, {}, "indeterminate", 1},
      {"writing the JPEG fails", {"fault", "add", "api:capture.encode", "--status", "1", "--count", "1"}, {},
       "limited", 1},
  };
  for (const Case& c : cases) {
    RemoteExecutionContext request = context();
    if (!c.staged.empty()) {
      ASSERT_EQ(sim(c.staged), 0) << c.label;
    }
    if (c.change) c.change(request);
    watched_.listings = 0;
    const Result taken = capture(kTall, request);
    ASSERT_FALSE(taken) << c.label;
    EXPECT_EQ(taken.error().code(), c.code) << c.label << ": " << taken.error();
    EXPECT_EQ(watched_.listings, c.listings) << c.label;
    // Back to the Mac of SetUp.
    *authorized_ = true;
    ASSERT_EQ(sim({"fault", "clear"}), 0);
    ASSERT_EQ(sim({"console", "unlock"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kBundle, "capture", "on"}), 0);
  }
}

TEST_F(RemoteNativeCaptureOnSimulatedMac, AConsoleThatChangesWhileTheImageIsTakenGetsNoImage) {
  const std::vector<std::string> changes[] = {{"console", "secure-input", "on"}, {"console", "lock"}};
  for (const auto& change : changes) {
    ASSERT_EQ(sim({"console", "secure-input", "off"}), 0);
    ASSERT_EQ(sim({"console", "unlock"}), 0);
    ASSERT_EQ(sim({"fault", "add", "api:capture.capture", "--delay-ms", "300", "--count", "1"}), 0);
    watched_.capturing = false;
    auto result = start(RemoteNativeCapture::capture(kWide, context(), {}, {watched_, console_, kBundle}));
    ASSERT_TRUE(testing::spinUntil([&] { return watched_.capturing.load(); }));
    ASSERT_EQ(sim(change), 0);
    ASSERT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    ASSERT_FALSE(**result) << change[1];
    EXPECT_EQ((*result)->error(), RemoteFailure::authenticationRequired) << change[1];
  }
}

}  // namespace
}  // namespace tw
