// The focus key mapping controller with a scripted child (tw_scripted_blanking,
// which speaks the same two-line exchange) in place of the background agent:
// the refusals, the time limits, shared closes and a child that will not end.
// Then without a driver: the installed background agent as the child on a
// simulated Mac with two keyboards, and the keyboards attached meanwhile.

#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "app/input/focus_key_mapping_controller.hpp"
#include "app/input/testing_hid_services.hpp"
#include "app/common/task_handle.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "tests/agent_installation.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using FocusResult = Expected<void, QuorvaneError>;
using IDs = std::vector<uint64_t>;

const std::string kFocusFirst = R"({"ok":true,"services":[11,12]})";
const std::string kFocusSecond = R"({"ok":true,"services":[11,12]})";

class FocusControllerTest : public EventLoopTest {
 protected:
  std::unique_ptr<FocusKeyMappingController> make(std::vector<std::string> options) {
    options.insert(options.end(), {"--record", record_});
    FocusKeyMappingController::Driver driver;
    driver.helper = [options] {
      return FocusKeyMappingController::ChildCommand{(buildDirectory() / "tw_scripted_blanking").string(), options,
                                                     std::nullopt};
    };
    driver.restore = [this](IDs ids) -> QCoro::Task<bool> {
      restored.push_back(std::move(ids));
      if (restoreGate) {
        const TaskHandle gate = *restoreGate;
        co_await gate.done();
      }
      co_return restoreResult;
    };
    auto controller = std::make_unique<FocusKeyMappingController>(driver, clock_);
    controller->failed = [this](const std::string& message) { failures.push_back(message); };
    controller->keyboardChanged = [this] { ++keyboardChanges; };
    return controller;
  }

  // Runs the loop until `done` holds, the clock moving with real time.
  bool settleUntil(const std::function<bool()>& done, int limit = 3000) {
    for (int i = 0; i < limit && !done(); ++i) {
      QElapsedTimer elapsed;
      elapsed.start();
      while (elapsed.elapsed() < 5) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      advance(10ms);
    }
    return done();
  }
  template <class T>
  bool settle(const std::shared_ptr<std::optional<T>>& result, int limit = 3000) {
    return settleUntil([&] { return result->has_value(); }, limit);
  }
  template <class T>
  T run(QCoro::Task<T> task, T otherwise) {
    auto result = start(std::move(task));
    EXPECT_TRUE(settle(result));
    return result->value_or(std::move(otherwise));
  }
  FocusResult startIt(FocusKeyMappingController& controller) {
    return run(controller.start(), FocusResult{Unexpected{QuorvaneError("never ended")}});
  }
  bool closeIt(FocusKeyMappingController& controller) { return run(controller.close(true), false); }

  std::string received() {
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool restoreResult = true;
  // While set, every restore waits until it is finished.
  std::optional<TaskHandle> restoreGate;
  std::vector<IDs> restored;
  std::vector<std::string> failures;
  int keyboardChanges = 0;
  QTemporaryDir folder_;
  std::string record_ = folder_.filePath("received").toStdString();
};

TEST_F(FocusControllerTest, MapsWithOneByteAndClosesByEndingTheChildsInput) {
  auto controller = make({"--first", kFocusFirst, "--second", R"({"ok":true,"services":[12]})"});
  ASSERT_TRUE(startIt(*controller));
  EXPECT_EQ(received(), "g");
  EXPECT_TRUE(controller->active());
  EXPECT_EQ(controller->mappedServiceCount(), 1) << "the child may map fewer keyboards than it reported";
  EXPECT_FALSE(controller->nativeLifecycle());

  EXPECT_TRUE(closeIt(*controller));
  EXPECT_FALSE(controller->active());
  EXPECT_EQ(controller->mappedServiceCount(), 0);
  EXPECT_FALSE(controller->hasProcess());
  EXPECT_EQ(restored, std::vector<IDs>{IDs{12}}) << "the parent removes whatever the child left";
  EXPECT_TRUE(failures.empty()) << "a closed child is no failure";
  EXPECT_EQ(keyboardChanges, 0);
}

TEST_F(FocusControllerTest, RefusedMissingOrUnexpectedLinesFailTheStartAndCloseTheChild) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string message;
    std::vector<IDs> restores;
  };
  const std::vector<Case> cases = {
      {"silent", {"--silent"}, "방해금지 모드 키를 설정하지 못했습니다.", {}},
      {"no keyboards",
       {"--first", R"({"ok":false,"services":[],"error":"방해금지 모드 키를 설정할 키보드가 없습니다."})"},
       "방해금지 모드 키를 설정할 키보드가 없습니다.",
       {}},
      {"empty services", {"--first", R"({"ok":true,"services":[]})"}, "방해금지 모드 키를 설정하지 못했습니다.", {}},
      {"not a record", {"--first", "{\"ok\":\"yes\"}"}, "방해금지 모드 키를 설정하지 못했습니다.", {}},
      {"input closed", {"--first", kFocusFirst, "--close-input"}, "방해금지 모드 키 설정과의 연결이 끊어졌습니다.", {{11, 12}}},
      {"no second line", {"--first", kFocusFirst, "--no-second"}, "방해금지 모드 키 적용을 확인하지 못했습니다.", {{11, 12}}},
      {"unknown id", {"--first", kFocusFirst, "--second", R"({"ok":true,"services":[11,13]})"},
       "방해금지 모드 키 적용을 확인하지 못했습니다.", {{11, 12}}},
      {"nothing mapped", {"--first", kFocusFirst, "--second", R"({"ok":true,"services":[]})"},
       "방해금지 모드 키 적용을 확인하지 못했습니다.", {{11, 12}}},
      {"second refused", {"--first", kFocusFirst, "--second", R"({"ok":false,"services":[],"error":"적용 실패"})"},
       "적용 실패", {{11, 12}}},
  };
  for (const auto& c : cases) {
    restored.clear();
    auto controller = make(c.options);
    const auto result = startIt(*controller);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_FALSE(controller->active()) << c.name;
    EXPECT_FALSE(controller->hasProcess()) << c.name;
    EXPECT_EQ(restored, c.restores) << c.name;
  }
  EXPECT_TRUE(failures.empty());
}

TEST_F(FocusControllerTest, AProgramThatCannotBeLaunchedFailsTheStart) {
  FocusKeyMappingController::Driver driver;
  driver.helper = [] { return FocusKeyMappingController::ChildCommand{"/nonexistent/agent", {}, std::nullopt}; };
  driver.restore = [](IDs) -> QCoro::Task<bool> { co_return true; };
  FocusKeyMappingController controller(driver, clock_);
  const auto result = startIt(controller);
  ASSERT_FALSE(result);
  EXPECT_FALSE(controller.hasProcess());

  // Without a driver over a bundle that has no background agent.
  FocusKeyMappingController native(std::nullopt, clock_, AppBundle{folder_.filePath("none.app").toStdString(), {}});
  EXPECT_TRUE(native.nativeLifecycle());
  EXPECT_FALSE(startIt(native));
}

TEST_F(FocusControllerTest, CloseDuringAStartStopsTheChildAndTheStartFails) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--silent"}, "방해금지 모드 키를 설정하지 못했습니다."},
      {{"--first", kFocusFirst, "--no-second"}, "방해금지 모드 키 적용을 확인하지 못했습니다."},
  };
  for (const auto& c : cases) {
    auto controller = make(c.options);
    auto started = start(controller->start());
    drain();
    if (c.options[0] == "--first") {
      for (int i = 0; i < 3000 && received().empty(); ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    ASSERT_TRUE(controller->childPid());
    const pid_t pid = *controller->childPid();
    auto closed = start(controller->close(true));
    ASSERT_TRUE(settle(closed));
    EXPECT_TRUE(**closed);
    ASSERT_TRUE(settle(started));
    ASSERT_FALSE(**started);
    EXPECT_EQ((*started)->error().message, c.message);
    EXPECT_TRUE(waitForExit(pid)) << "the child was stopped";
    EXPECT_FALSE(controller->hasProcess());
  }
}

TEST_F(FocusControllerTest, OverlappingClosesShareOneRestore) {
  auto controller = make({"--first", kFocusFirst, "--second", kFocusSecond});
  ASSERT_TRUE(startIt(*controller));
  restoreResult = false;
  restoreGate.emplace();
  // The first close's restore is held open, so that the second close
  // arrives while the first is still in progress, however soon the child ends.
  auto first = start(controller->close(true));
  ASSERT_TRUE(settleUntil([&] { return !restored.empty(); }));
  auto second = start(controller->close(true));
  drain();
  EXPECT_FALSE(*second) << "it waits for the first";
  restoreGate->finish();
  ASSERT_TRUE(settle(first));
  ASSERT_TRUE(settle(second));
  EXPECT_FALSE(**first);
  EXPECT_FALSE(**second) << "the first close's result";
  EXPECT_EQ(restored.size(), 1u);
}

TEST_F(FocusControllerTest, AChildThatIgnoresTheEndOfItsInputIsKilledAndRestoredAfter) {
  auto controller = make({"--first", kFocusFirst, "--second", kFocusSecond, "--ignore-eof"});
  ASSERT_TRUE(startIt(*controller));
  const pid_t pid = *controller->childPid();
  const auto before = clock_.uptime();
  EXPECT_TRUE(closeIt(*controller)) << "the restore's result";
  EXPECT_GE(clock_.uptime() - before, 2s) << "killed only after the exit wait";
  EXPECT_TRUE(waitForExit(pid, 0));
  EXPECT_FALSE(controller->hasProcess());
  EXPECT_EQ(restored, (std::vector<IDs>{{11, 12}}));

  ASSERT_TRUE(startIt(*controller));
  EXPECT_NE(controller->childPid(), pid) << "the next start launches a new child";

  // A restore that cannot be confirmed keeps the record and blocks the next start.
  restoreResult = false;
  EXPECT_FALSE(closeIt(*controller));
  EXPECT_TRUE(controller->hasProcess());
  const auto again = startIt(*controller);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "방해금지 모드 키 복원을 확인하지 못했습니다.");
  restoreResult = true;
  EXPECT_TRUE(closeIt(*controller));
  EXPECT_FALSE(controller->hasProcess());
}

TEST_F(FocusControllerTest, AChildThatDiesWhileMappedIsRestoredAndReported) {
  auto controller = make({"--first", kFocusFirst, "--second", kFocusSecond});
  ASSERT_TRUE(startIt(*controller));
  const pid_t pid = *controller->childPid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitForExit(pid));
  EXPECT_FALSE(controller->active()) << "at once, before the watch runs";
  EXPECT_EQ(controller->mappedServiceCount(), 0);
  for (int i = 0; i < 3000 && failures.empty(); ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  EXPECT_EQ(failures, std::vector<std::string>{"방해금지 모드 키 설정이 중단되었습니다."});
  EXPECT_EQ(restored, (std::vector<IDs>{{11, 12}}));
  EXPECT_FALSE(controller->hasProcess());
  EXPECT_TRUE(closeIt(*controller));
  EXPECT_EQ(failures.size(), 1u);
}

// The installed agent of a simulated Mac with two keyboards as the child,
// its arrivals watched: a controller made without a driver. The parent's
// restore goes through this process's HID event system, which keeps the Mac
// of the first test that used it: each of these runs in a process of its own
// (as CTest runs every test).
class FocusControllerNativeTest : public FocusControllerTest {
 protected:
  void SetUp() override {
    FocusControllerTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "focusnative" + std::to_string(::getpid()));
    keyboards_ = {hid_.addService("--keyboard", "21", typedMappingOf({kOther_})), hid_.addService("--keyboard", "22")};
    ASSERT_NE(keyboards_[0], 0u);
    ASSERT_NE(keyboards_[1], 0u);
    ASSERT_EQ(sim({"hid", "device", "add", "500"}).exit, 0) << "present before the start";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  std::unique_ptr<FocusKeyMappingController> native() {
    const AppBundle installed = AppBundle::at(installation_->root);
    auto controller = std::make_unique<FocusKeyMappingController>(std::nullopt, clock_, installed);
    controller->failed = [this](const std::string& message) { failures.push_back(message); };
    controller->keyboardChanged = [this] { ++keyboardChanges; };
    return controller;
  }
  platform::sim::CommandResult sim(std::vector<std::string> words) const { return hid_.sim(std::move(words)); }
  // Lets queued notices arrive, the clock standing still.
  static void deliver() {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  // Moves the clock by `total` in steps, delivering what each step wakes.
  void pass(std::chrono::milliseconds total) {
    for (auto moved = 0ms; moved < total; moved += 50ms) {
      advance(50ms);
      deliver();
    }
  }

  const std::vector<std::pair<std::string, uint64_t>> kOther_ = mappingEntry(30064771302, 30064771303);
  SimulatedMac mac_;
  HidServicesMac hid_{mac_.home()};
  ScopedHome home_{mac_.home()};
  std::optional<AgentInstallation> installation_;
  std::vector<uint64_t> keyboards_;
};

TEST_F(FocusControllerNativeTest, TheAgentMapsBothKeyboardsAndAKilledOneIsRestoredByTheParent) {
  auto controller = native();
  const auto started = startIt(*controller);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(controller->nativeLifecycle());
  EXPECT_TRUE(controller->active());
  EXPECT_EQ(controller->mappedServiceCount(), 2);
  EXPECT_EQ(hid_.mappingOf(keyboards_[0]), typedMappingOf({kOther_, mappingEntry(kOwnSource, kOwnDestination)}));
  EXPECT_EQ(hid_.mappingOf(keyboards_[1]), typedMappingOf({mappingEntry(kOwnSource, kOwnDestination)}));

  const pid_t pid = *controller->childPid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitForExit(pid));
  EXPECT_FALSE(controller->active()) << "at once, before the watch runs";
  EXPECT_EQ(controller->mappedServiceCount(), 0);
  ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures, std::vector<std::string>{"방해금지 모드 키 설정이 중단되었습니다."});
  // The parent removed what the killed child left, and only that.
  EXPECT_EQ(hid_.mappingOf(keyboards_[0]), typedMappingOf({kOther_}));
  EXPECT_EQ(hid_.mappingOf(keyboards_[1]), typedMappingOf({}));
  EXPECT_FALSE(controller->hasProcess());

  // A clean run: the child removes its own entries, the parent finds none.
  ASSERT_TRUE(startIt(*controller));
  EXPECT_EQ(controller->mappedServiceCount(), 2);
  EXPECT_TRUE(closeIt(*controller));
  EXPECT_FALSE(controller->hasProcess());
  EXPECT_EQ(hid_.mappingOf(keyboards_[0]), typedMappingOf({kOther_}));
  EXPECT_EQ(hid_.mappingOf(keyboards_[1]), typedMappingOf({}));
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(keyboardChanges, 0);
}

TEST_F(FocusControllerNativeTest, KeyboardsAttachedWhileMappedMakeOneCallPerBurst) {
  auto controller = native();

  // Nothing is watched before the start.
  ASSERT_EQ(sim({"hid", "device", "add", "501"}).exit, 0);
  pass(600ms);
  ASSERT_TRUE(startIt(*controller));
  pass(600ms);
  EXPECT_EQ(keyboardChanges, 0) << "devices present at the start do not count";

  // Two arrivals together: one call, once the debounce has passed.
  ASSERT_EQ(sim({"hid", "device", "add", "502"}).exit, 0);
  ASSERT_EQ(sim({"hid", "device", "add", "503"}).exit, 0);
  deliver();
  pass(400ms);
  EXPECT_EQ(keyboardChanges, 0) << "still within the debounce";
  pass(200ms);
  EXPECT_EQ(keyboardChanges, 1);
  pass(1000ms);
  EXPECT_EQ(keyboardChanges, 1);

  // A removal is no arrival; after the close nothing is watched.
  ASSERT_EQ(sim({"hid", "device", "remove", "502"}).exit, 0);
  pass(600ms);
  EXPECT_EQ(keyboardChanges, 1);
  ASSERT_TRUE(closeIt(*controller));
  ASSERT_EQ(sim({"hid", "device", "add", "504"}).exit, 0);
  pass(600ms);
  EXPECT_EQ(keyboardChanges, 1);
}

TEST_F(FocusControllerNativeTest, AnArrivalJustBeforeTheCloseCallsNothing) {
  auto controller = native();
  ASSERT_TRUE(startIt(*controller));
  ASSERT_EQ(sim({"hid", "device", "add", "505"}).exit, 0);
  deliver();
  ASSERT_TRUE(closeIt(*controller));
  pass(600ms);
  EXPECT_EQ(keyboardChanges, 0) << "the close cancels the pending call";

  // A failed registration leaves the remap working, unwatched.
  ASSERT_EQ(sim({"fault", "add", "api:deviceArrivals.watch", "--status", "1", "--count", "1"}).exit, 0);
  ASSERT_TRUE(startIt(*controller));
  ASSERT_EQ(sim({"hid", "device", "add", "506"}).exit, 0);
  pass(600ms);
  EXPECT_EQ(keyboardChanges, 0);
  EXPECT_TRUE(controller->active());
  EXPECT_TRUE(closeIt(*controller));
}

}  // namespace
}  // namespace tw::testing
