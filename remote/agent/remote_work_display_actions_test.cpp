#include "remote/agent/remote_work_display_actions.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_screen_capture.hpp"
#include "platform/sim/displays/sim_virtual_displays.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "remote/agent/remote_cg_virtual_display_provider.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_input.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/permits/testing_watched_screen_capture.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Actions = RemoteWorkDisplayActions;
using Answer = Expected<RemoteJSON::Object, RemoteError>;
using Captured = Expected<RemoteCapture, RemoteError>;

constexpr int64_t kActionsNow = 1'800'000'000;
constexpr const char* kActionsBundle = "com.vesk.Quorvane";
constexpr const char* kActionsIdentity = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

RemoteWorkDisplayTarget targetWithBounds(Frame bounds) {
  RemoteWorkDisplayTarget target;
  target.observation.bounds = bounds;
  return target;
}

TEST(WorkDisplayPoint, SpansTheFirstToTheLastPointOfTheDisplay) {
  const auto target = targetWithBounds({1920, 0, 1920, 1080});
  const std::pair<std::pair<double, double>, platform::InputPoint> cases[] = {
      {{1, 1}, {3839, 1079}}, {{0, 0}, {1920, 0}}, {{0.5, 0.5}, {2879.5, 539.5}}, {{1, 0}, {3839, 0}}};
  for (const auto& [fractions, expected] : cases) {
    EXPECT_EQ(Actions::point(fractions.first, fractions.second, target).value(), expected)
        << fractions.first << "," << fractions.second;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, double> refused[] = {{-0.01, 0.5}, {1.01, 0.5}, {nan, 0.5}, {0.5, -0.01},
                                               {0.5, 1.01},  {0.5, nan},  {std::numeric_limits<double>::infinity(), 0}};
  for (const auto& [x, y] : refused) {
    EXPECT_EQ(Actions::point(x, y, target).error(), RemoteFailure::protocolError) << x << "," << y;
    // The coordinates are refused before the display is looked at.
    EXPECT_EQ(Actions::point(x, y, targetWithBounds({nan, 0, 1920, 1080})).error(), RemoteFailure::protocolError);
  }
  EXPECT_EQ(Actions::point(0.5, 0.5, targetWithBounds({nan, 0, 1920, 1080})).error(), RemoteFailure::expired);
  EXPECT_EQ(Actions::point(0.5, 0.5, targetWithBounds({0, 0, 0.5, 1080})).error(), RemoteFailure::expired);
}

// A simulated Mac with one 1920-point monitor at the origin, so that the
// work display the manager makes lies at (1920, 0), with the grants to post
// and to record the screen.
class WorkDisplayActionsOnSimulatedMac : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.advance(1000s);
    clock_.setWall(std::chrono::seconds(kActionsNow));
    ASSERT_EQ(sim({"mac", "init"}), 0);
    ASSERT_EQ(sim({"display", "remove", "1"}), 0);
    ASSERT_EQ(sim({"display", "remove", "2"}), 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--mode", "1920x1080@60", "--at", "0,0"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kActionsBundle, "post", "on", "capture", "on"}), 0);
    manager_ = std::make_shared<RemoteWorkDisplayManager>(
        provider_, [] { return true; }, [this] { return RemoteNativeConsole::current(console_); }, clock_);
  }
  void TearDown() override {
    manager_.reset();
    drain();
  }

  std::string home() const { return dir_.path().toStdString(); }
  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }
  // The records of a log of the simulated Mac; none when it has none.
  std::vector<json::Json> records(std::string_view name) const {
    auto read = platform::sim::readRecords(mac_, name);
    return read ? *read : std::vector<json::Json>{};
  }
  std::vector<json::Json> events() const { return records("events.jsonl"); }

  RemoteConsoleScope scope() const { return RemoteNativeConsole::current(console_); }
  RemoteWorkDisplayOwner owner() const { return {"peer-A", "agent-1", scope()}; }
  RemoteExecutionContext context() {
    RemoteExecutionContext made;
    made.peer = "peer-A";
    made.scope = scope();
    made.expiresAt = kActionsNow + 600;
    made.stillAuthorized = []() -> QCoro::Task<bool> { co_return true; };
    made.clock = &clock_;
    return made;
  }
  Actions::Facilities facilities() { return {capture_, poster_, console_, permissions_, kActionsBundle, clock_}; }

  // A live session on a work display of that size.
  RemoteWorkDisplayTarget session(uint32_t width = 1920, uint32_t height = 1080) {
    auto started = start(manager_->start({kActionsIdentity, width, height, std::nullopt}, owner(), context(), 120,
                                         nullptr, {}));
    EXPECT_TRUE(finish(started, 20ms));
    EXPECT_TRUE(started->has_value() && **started) << (**started).error();
    return started->value_or(Expected<RemoteWorkDisplayTarget, RemoteError>(RemoteWorkDisplayTarget{})).value();
  }

  Answer movePointer(const RemoteWorkDisplayTarget& target, double x, double y) {
    auto answer = start(Actions::movePointer(manager_, target.sessionID, owner(), context(), x, y, {}, facilities()));
    EXPECT_TRUE(finish(answer, Actions::pointerPoll));
    return answer->value_or(Answer(Unexpected{RemoteError(RemoteFailure::indeterminate)}));
  }
  Answer click(const RemoteWorkDisplayTarget& target, double x, double y) {
    auto answer = start(Actions::click(manager_, target.sessionID, owner(), context(), x, y, {}, facilities()));
    EXPECT_TRUE(finish(answer, Actions::pointerPoll));
    return answer->value_or(Answer(Unexpected{RemoteError(RemoteFailure::indeterminate)}));
  }
  std::shared_ptr<std::optional<Captured>> beginCapture(const RemoteWorkDisplayTarget& target) {
    return start(Actions::capture(manager_, target.sessionID, owner(), context(), {}, facilities()));
  }
  Captured capture(const RemoteWorkDisplayTarget& target) {
    auto taken = beginCapture(target);
    EXPECT_TRUE(testing::spinUntil([&] { return taken->has_value(); }));
    return taken->value_or(Captured(Unexpected{RemoteError(RemoteFailure::indeterminate)}));
  }

  QTemporaryDir dir_;
  platform::sim::SimHome mac_{dir_.path().toStdString()};
  platform::sim::SimConsole console_{mac_};
  platform::sim::SimEventPoster poster_{mac_};
  platform::sim::SimPermissions permissions_{mac_};
  platform::sim::SimScreenCapture framework_{mac_};
  testing::WatchedScreenCapture capture_{framework_};
  platform::sim::SimVirtualDisplays virtualDisplays_{mac_};
  platform::sim::SimDisplays displays_{mac_};
  std::shared_ptr<RemoteCGVirtualDisplayProvider> provider_ =
      std::make_shared<RemoteCGVirtualDisplayProvider>(virtualDisplays_, displays_);
  std::shared_ptr<RemoteWorkDisplayManager> manager_;
};

TEST_F(WorkDisplayActionsOnSimulatedMac, MovesThePointerWithOneMarkedEventAndConfirmsItsArrival) {
  const RemoteWorkDisplayTarget target = session();
  ASSERT_EQ(target.observation.bounds, (Frame{1920, 0, 1920, 1080}));

  const Answer moved = movePointer(target, 0.5, 0.5);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(RemoteJSON::Value(*moved), (RemoteJSON::Value{{"moved", true}, {"workSessionID", target.sessionID}}));
  const auto posted = events();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["kind"], "mouseMoved");
  EXPECT_EQ(posted[0]["location"], (json::Json{{"x", 2879.5}, {"y", 539.5}}));
  EXPECT_EQ(posted[0]["userData"], RemoteInputOrigin::tag().value());
}

TEST_F(WorkDisplayActionsOnSimulatedMac, ClicksWithAPressThenARelease) {
  const RemoteWorkDisplayTarget target = session();
  const Answer clicked = click(target, 1, 1);
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ(RemoteJSON::Value(*clicked), (RemoteJSON::Value{{"submitted", true}, {"workSessionID", target.sessionID}}));
  const auto posted = events();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0]["kind"], "leftMouseDown");
  EXPECT_EQ(posted[1]["kind"], "leftMouseUp");
  for (const auto& event : posted) {
    EXPECT_EQ(event["location"], (json::Json{{"x", 3839.0}, {"y", 1079.0}}));
    EXPECT_EQ(event["userData"], RemoteInputOrigin::tag().value());
  }
}

TEST_F(WorkDisplayActionsOnSimulatedMac, RefusedCoordinatesPostNothing) {
  const RemoteWorkDisplayTarget target = session();
  for (const double x : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(movePointer(target, x, 0.5).error(), RemoteFailure::protocolError) << x;
    EXPECT_EQ(click(target, x, 0.5).error(), RemoteFailure::protocolError) << x;
  }
  EXPECT_TRUE(events().empty());
  // The session stays: a bad argument is the caller's fault.
  EXPECT_TRUE(manager_->activeTarget());
}

TEST_F(WorkDisplayActionsOnSimulatedMac, APointerThatDoesNotArriveIsIndeterminateAfterAQuarterSecond) {
  const RemoteWorkDisplayTarget target = session();
  ASSERT_EQ(sim({"input", "pointer", "stuck", "on"}), 0);
  const auto began = clock_.uptime();
  auto answer = start(Actions::movePointer(manager_, target.sessionID, owner(), context(), 0.25, 0.75, {}, facilities()));
  drain();
  int steps = 0;
  while (!*answer && steps++ < 100) advance(Actions::pointerPoll);
  ASSERT_TRUE(*answer);
  ASSERT_FALSE(**answer);
  EXPECT_EQ((*answer)->error(), RemoteFailure::indeterminate);
  EXPECT_GE(clock_.uptime() - began, Actions::pointerArrival);
  EXPECT_LT(clock_.uptime() - began, Actions::pointerArrival + 2 * Actions::pointerPoll);
  // The move was posted all the same.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["kind"], "mouseMoved");
}

TEST_F(WorkDisplayActionsOnSimulatedMac, WithSecureInputOnEveryActionNeedsAuthenticationAndPostsNothing) {
  const RemoteWorkDisplayTarget target = session();
  ASSERT_EQ(sim({"console", "secure-input", "on"}), 0);
  EXPECT_EQ(movePointer(target, 0.5, 0.5).error(), RemoteFailure::authenticationRequired);
  EXPECT_EQ(click(target, 0.5, 0.5).error(), RemoteFailure::authenticationRequired);
  EXPECT_EQ(capture(target).error(), RemoteFailure::authenticationRequired);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(capture_.listings, 0);
}

TEST_F(WorkDisplayActionsOnSimulatedMac, CapturesTheWorkDisplayAtMost1920PixelsLong) {
  const std::tuple<uint32_t, uint32_t, int64_t, int64_t> cases[] = {
      {3840, 2160, 1920, 1080}, {1280, 720, 1280, 720}, {3840, 480, 1920, 240}};
  for (const auto& [width, height, capturedWidth, capturedHeight] : cases) {
    const RemoteWorkDisplayTarget target = session(width, height);
    const Captured taken = capture(target);
    ASSERT_TRUE(taken) << width << "x" << height << ": " << taken.error();
    EXPECT_EQ(taken->width, capturedWidth);
    EXPECT_EQ(taken->height, capturedHeight);
    ASSERT_GE(taken->jpeg.size(), 2u);
    EXPECT_EQ(taken->jpeg[0], 0xFF);
    EXPECT_EQ(taken->jpeg[1], 0xD8);
    ASSERT_TRUE(manager_->close(target.sessionID, owner()));
  }
}

TEST_F(WorkDisplayActionsOnSimulatedMac, TheJPEGMayTakeFourMebibytesAndNoMore) {
  const RemoteWorkDisplayTarget target = session();
  capture_.encodedSize = RemoteCapture::largestImage;
  const Captured largest = capture(target);
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->jpeg.size(), RemoteCapture::largestImage);
  capture_.encodedSize = RemoteCapture::largestImage + 1;
  EXPECT_EQ(capture(target).error(), RemoteFailure::limited);
}

TEST_F(WorkDisplayActionsOnSimulatedMac, CaptureRefusalsComeBeforeOrInsteadOfTheImage) {
  const RemoteWorkDisplayTarget target = session();
  struct Case {
    const char* label;
    std::vector<std::string> staged;
    bool hideWorkDisplay;
    RemoteFailure failure;
    int listings;
  };
  const Case cases[] = {
      {"no screen recording", {"permissions", "set", kActionsBundle, "capture", "off"}, false,
       RemoteFailure::permissionRequired, 0},
      {"the work display not shareable", {}, true, RemoteFailure::conflict, 1},
      {"no JPEG writer", {"fault", "add", "api:capture.encode", "--absent", "--count", "1"}, false,
       RemoteFailure::indeterminate, 1},
      {"writing the JPEG fails", {"fault", "add", "api:capture.encode", "--status", "1", "--count", "1"}, false,
       RemoteFailure::limited, 1},
  };
  for (const Case& c : cases) {
    if (!c.staged.empty()) {
      ASSERT_EQ(sim(c.staged), 0) << c.label;
    }
    if (c.hideWorkDisplay) capture_.hidden = target.allocation.displayID;
    capture_.listings = 0;
    const Captured taken = capture(target);
    ASSERT_FALSE(taken) << c.label;
    EXPECT_EQ(taken.error(), c.failure) << c.label << ": " << taken.error();
    EXPECT_EQ(capture_.listings, c.listings) << c.label;
    capture_.hidden.reset();
    ASSERT_EQ(sim({"fault", "clear"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kActionsBundle, "capture", "on"}), 0);
  }
  // Posting may be granted without recording, and the other way round.
  ASSERT_EQ(sim({"permissions", "set", kActionsBundle, "post", "off"}), 0);
  EXPECT_TRUE(capture(target));
  EXPECT_EQ(movePointer(target, 0.5, 0.5).error(), RemoteFailure::permissionRequired);
  EXPECT_TRUE(events().empty());
}

TEST_F(WorkDisplayActionsOnSimulatedMac, ASessionEndedWhileTheImageIsTakenGivesNoImage) {
  const RemoteWorkDisplayTarget target = session();
  ASSERT_EQ(sim({"fault", "add", "api:capture.capture", "--delay-ms", "300", "--count", "1"}), 0);
  auto taken = beginCapture(target);
  ASSERT_TRUE(testing::spinUntil([&] { return capture_.capturing.load(); }));
  ASSERT_TRUE(manager_->close(target.sessionID, owner()));
  ASSERT_TRUE(testing::spinUntil([&] { return taken->has_value(); }));
  ASSERT_FALSE(**taken);
  EXPECT_EQ((*taken)->error(), RemoteFailure::expired);
}

TEST_F(WorkDisplayActionsOnSimulatedMac, AManagerThatIsGoneAnswersOffline) {
  const RemoteWorkDisplayTarget target = session();
  const Actions::Manager gone = std::weak_ptr<RemoteWorkDisplayManager>();
  auto answer = start(Actions::click(gone, target.sessionID, owner(), context(), 0.5, 0.5, {}, facilities()));
  ASSERT_TRUE(finish(answer, Actions::pointerPoll));
  EXPECT_EQ((*answer)->error(), RemoteFailure::offline);
  EXPECT_TRUE(events().empty());
}

TEST_F(WorkDisplayActionsOnSimulatedMac, TheNativeCheckRefusesInItsOrder) {
  struct Case {
    const char* label;
    std::function<void(RemoteExecutionContext&, platform::TaskContext&)> change;
    std::vector<std::string> staged;
    RemoteFailure input;
    RemoteFailure screen;
  };
  const auto authentication = RemoteFailure::authenticationRequired;
  const Case cases[] = {
      {"the uptime at the monotonic deadline",
       [this](RemoteExecutionContext& c, platform::TaskContext&) {
         c.monotonicDeadline = std::chrono::duration<double>(clock_.uptime()).count();
       },
       {}, authentication, authentication},
      {"a cancelled task", [](RemoteExecutionContext&, platform::TaskContext& t) { t.cancellation.cancel(); }, {},
       authentication, authentication},
      {"the wall clock at expiresAt",
       [](RemoteExecutionContext& c, platform::TaskContext&) { c.expiresAt = kActionsNow; }, {}, authentication,
       authentication},
      {"a scope that permits no GUI work",
       [](RemoteExecutionContext& c, platform::TaskContext&) { c.scope.state = RemoteConsoleScope::State::locked; },
       {}, authentication, authentication},
      {"a console locked since", {}, {"console", "lock"}, authentication, authentication},
      {"secure input, and no grant either", {}, {"console", "secure-input", "on"}, authentication, authentication},
      {"no grant to post", {}, {"permissions", "set", kActionsBundle, "post", "off"},
       RemoteFailure::permissionRequired, RemoteFailure::indeterminate},
      {"no grant to record", {}, {"permissions", "set", kActionsBundle, "capture", "off"},
       RemoteFailure::indeterminate, RemoteFailure::permissionRequired},
  };
  const auto outcome = [](const Expected<void, RemoteError>& checked) {
    return checked ? RemoteFailure::indeterminate : *checked.error().failure();
  };
  for (const Case& c : cases) {
    RemoteExecutionContext request = context();
    request.monotonicDeadline = std::chrono::duration<double>(clock_.uptime() + 60s).count();
    platform::TaskContext task;
    if (!c.staged.empty()) {
      ASSERT_EQ(sim(c.staged), 0) << c.label;
    }
    if (c.label == std::string("secure input, and no grant either")) {
      ASSERT_EQ(sim({"permissions", "set", kActionsBundle, "post", "off", "capture", "off"}), 0);
    }
    if (c.change) c.change(request, task);
    EXPECT_EQ(outcome(Actions::requireNative(request, true, task, facilities())), c.input) << c.label;
    EXPECT_EQ(outcome(Actions::requireNative(request, false, task, facilities())), c.screen) << c.label;
    ASSERT_EQ(sim({"console", "unlock"}), 0);
    ASSERT_EQ(sim({"console", "secure-input", "off"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kActionsBundle, "post", "on", "capture", "on"}), 0);
  }
  // A context within all of its bounds passes.
  EXPECT_TRUE(Actions::requireNative(context(), true, {}, facilities()));
  // Only the preflights are asked: nobody is prompted.
  EXPECT_EQ(records("launches.jsonl").size(), 0u);
}

}  // namespace
}  // namespace tw
