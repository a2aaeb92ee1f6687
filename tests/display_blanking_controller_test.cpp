// The display blanking controller with a scripted child (tw_scripted_blanking)
// in place of the helper: the exchange, the refusals, the time limits and
// the recovery of a child that will not end.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>

#include "app/displays/display_blanking_controller.hpp"
#include "platform/mac/services/log.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using Result = Expected<void, QuorvaneError>;

class BlankingRecordingLog final : public platform::Log {
 public:
  void write(std::string_view, std::string_view, platform::LogLevel, std::string_view message) override {
    lines.emplace_back(message);
  }
  std::vector<std::string> lines;
};

DisplayBlankingLease scriptedLease(uint32_t id) {
  DisplayBlankingLease::Table original{{0.f, 0.5f, 1.f}, {0.f, 0.5f, 1.f}, {0.f, 0.5f, 1.f}};
  return {id, "37D8832A-2D66-02CA-B9F7-8F30A301B230", original, original.black()};
}

json::Json scriptedLeaseList(const std::vector<DisplayBlankingLease>& leases) {
  json::Json list = json::Json::array();
  for (const auto& l : leases) list.push_back(l.toJson());
  return list;
}

std::string scriptedFirstLine(const std::vector<DisplayBlankingLease>& leases) {
  return json::Json{{"ok", true}, {"leases", scriptedLeaseList(leases)}}.dump();
}

class BlankingControllerTest : public EventLoopTest {
 protected:
  // A controller whose child is the scripted one with `options`.
  std::unique_ptr<DisplayBlankingController> make(std::vector<std::string> options, double reply = 3,
                                                  double stop = 2, DisplayBlankingController::SendSignal signal = {}) {
    options.insert(options.end(), {"--record", record_});
    DisplayBlankingController::Driver driver;
    driver.validate = [this]() -> QCoro::Task<Result> {
      ++validations;
      if (validateGate) co_await validateGate->done();
      co_return validateResult;
    };
    driver.startWake = [this](std::function<void()> onInput) -> Result {
      wakeInput = std::move(onInput);
      ++wakeStarts;
      return {};
    };
    driver.stopWake = [this] { ++wakeStops; };
    driver.helper = [options] {
      return DisplayBlankingController::ChildCommand{(buildDirectory() / "tw_scripted_blanking").string(), options,
                                                     std::nullopt};
    };
    driver.restore = [this](std::vector<DisplayBlankingLease> leases) -> QCoro::Task<bool> {
      restored.push_back(std::move(leases));
      co_return restoreResult;
    };
    return std::make_unique<DisplayBlankingController>(driver, reply, stop, clock_, std::move(signal), &log_);
  }

  // Runs the loop until `result` is in, the clock moving with real time.
  template <class T>
  bool settle(const std::shared_ptr<std::optional<T>>& result, int limit = 3000) {
    for (int i = 0; i < limit && !*result; ++i) {
      QElapsedTimer elapsed;
      elapsed.start();
      while (elapsed.elapsed() < 5) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      advance(10ms);
    }
    return result->has_value();
  }

  Result setTo(DisplayBlankingController& controller, bool on) {
    auto result = start(controller.set(on));
    EXPECT_TRUE(settle(result));
    return result->value_or(Unexpected{QuorvaneError("never ended")});
  }

  std::string received() {
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The phases the log holds, each with its operation.
  std::vector<std::pair<std::string, std::string>> phases() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : log_.lines) {
      const auto operation = line.find("operation=");
      const auto phase = line.find(" phase=");
      if (operation != 0 || phase == std::string::npos) continue;
      const auto end = line.find(' ', phase + 7);
      out.emplace_back(line.substr(10, phase - 10), line.substr(phase + 7, end - phase - 7));
    }
    return out;
  }

  std::optional<TaskHandle> validateGate;
  Result validateResult;
  bool restoreResult = true;
  int validations = 0;
  int wakeStarts = 0;
  int wakeStops = 0;
  std::function<void()> wakeInput;
  std::vector<std::vector<DisplayBlankingLease>> restored;
  BlankingRecordingLog log_;
  QTemporaryDir folder_;
  std::string record_ = folder_.filePath("received").toStdString();
};

TEST_F(BlankingControllerTest, TurnsOnWithOneByteAndOffByEndingTheChildsInput) {
  auto controller = make({"--first", scriptedFirstLine({scriptedLease(1)})});
  ASSERT_TRUE(setTo(*controller, true));
  EXPECT_TRUE(controller->active());
  EXPECT_FALSE(controller->recoveryError());
  EXPECT_EQ(received(), "g");
  EXPECT_EQ(wakeStarts, 1);
  const auto on = phases();
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].first, on[1].first) << "one operation";
  EXPECT_EQ(log_.lines[0], "operation=" + on[0].first + " phase=local-begin enabled=true targets=1 unresolved=0");
  // A running child still needs ending: the blanking stays unresolved while it lasts.
  EXPECT_EQ(log_.lines[1], "operation=" + on[0].first + " phase=local-active enabled=true targets=1 unresolved=1");

  // Already active: nothing new starts.
  const auto pid = controller->childPid();
  ASSERT_TRUE(setTo(*controller, true));
  EXPECT_EQ(controller->childPid(), pid);
  EXPECT_EQ(phases().back().second, "local-active");

  ASSERT_TRUE(setTo(*controller, false));
  EXPECT_FALSE(controller->active());
  EXPECT_FALSE(controller->needsRecovery());
  EXPECT_EQ(phases().back().second, "local-inactive");
  EXPECT_GE(wakeStops, 1);
  ASSERT_EQ(restored.size(), 1u) << "tables still black are restored after the child";
  EXPECT_EQ(restored[0], std::vector<DisplayBlankingLease>{scriptedLease(1)});
  EXPECT_EQ(controller->commandCount(), 3);
  EXPECT_EQ(received(), "g") << "nothing but the one byte";

  // Off while idle succeeds and says so.
  ASSERT_TRUE(setTo(*controller, false));
  EXPECT_EQ(phases().back().second, "local-inactive");
}

TEST_F(BlankingControllerTest, RefusedOrMissingLinesFailTheStartAndLeaveNothingBehind) {
  const std::string refusal = R"({"ok":false,"error":"연결된 화면을 확인하지 못했습니다.","leases":)" +
                              scriptedLeaseList({scriptedLease(2)}).dump() + "}";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string message;
    size_t restores;
  };
  const std::vector<Case> cases = {
      {"no leases", {"--first", R"({"ok":true})"}, "화면 감광 준비를 확인하지 못했습니다.", 0},
      {"empty leases", {"--first", R"({"ok":true,"leases":[]})"}, "화면 감광 준비를 확인하지 못했습니다.", 0},
      {"not a record", {"--first", R"({"ok":"yes"})"}, "화면 감광 준비를 확인하지 못했습니다.", 0},
      {"refused", {"--first", refusal}, "연결된 화면을 확인하지 못했습니다.", 1},
      {"input closed", {"--first", scriptedFirstLine({scriptedLease(1)}), "--close-input"}, "화면 감광 헬퍼와의 연결이 끊어졌습니다.", 1},
      {"no second line", {"--first", scriptedFirstLine({scriptedLease(1)}), "--no-second"}, "화면 감광을 확인하지 못했습니다.", 1},
      {"second refused", {"--first", scriptedFirstLine({scriptedLease(1)}), "--second", R"({"ok":false,"error":"검은 화면 실패"})"},
       "검은 화면 실패", 1},
  };
  for (const auto& c : cases) {
    restored.clear();
    auto controller = make(c.options, 0.5, 0.3);
    const auto result = setTo(*controller, true);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_FALSE(controller->active()) << c.name;
    EXPECT_FALSE(controller->needsRecovery()) << c.name;
    EXPECT_FALSE(controller->busy()) << c.name;
    EXPECT_EQ(restored.size(), c.restores) << c.name;
    EXPECT_EQ(phases().back().second, "local-inactive") << c.name;
  }
}

TEST_F(BlankingControllerTest, ASilentChildIsGivenUpAfterTheReplyTimeout) {
  auto controller = make({"--silent"}, 0.2, 0.2);
  const auto result = setTo(*controller, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "화면 감광 준비를 확인하지 못했습니다.");
  EXPECT_FALSE(controller->needsRecovery());
}

TEST_F(BlankingControllerTest, AChildThatIgnoresTheEndOfItsInputIsTerminatedOrKilled) {
  for (const bool ignoresTerm : {false, true}) {
    restored.clear();
    std::vector<std::string> options = {"--first", scriptedFirstLine({scriptedLease(1)}), "--ignore-eof"};
    if (ignoresTerm) options.push_back("--ignore-term");
    auto controller = make(options, 1, 0.2);
    ASSERT_TRUE(setTo(*controller, true));
    ASSERT_TRUE(setTo(*controller, false)) << ignoresTerm;
    EXPECT_FALSE(controller->needsRecovery());
    EXPECT_FALSE(controller->recoveryError());
    EXPECT_EQ(restored.size(), 1u) << "the tables come back even from a child that had to be killed";
    EXPECT_EQ(phases().back().second, "local-inactive");
  }
}

TEST_F(BlankingControllerTest, AChildThatOutlivesEverySignalLeavesTheRecoveryPending) {
  int signals = 0;
  auto controller = make({"--first", scriptedFirstLine({scriptedLease(1)}), "--ignore-eof", "--ignore-term"}, 1, 0.2,
                         [&](int, int) {
                           ++signals;
                           errno = EPERM;
                           return -1;
                         });
  ASSERT_TRUE(setTo(*controller, true));
  const pid_t pid = *controller->childPid();
  const auto result = setTo(*controller, false);
  ASSERT_FALSE(result);
  const std::string waiting = "화면 감광 헬퍼의 종료를 기다리고 있습니다. 화면 켜기를 다시 시도해 주세요.";
  EXPECT_EQ(result.error().message, waiting);
  EXPECT_EQ(controller->recoveryError(), waiting);
  EXPECT_TRUE(controller->needsRecovery());
  EXPECT_EQ(signals, 2) << "SIGTERM, then SIGKILL";
  EXPECT_TRUE(restored.empty()) << "nothing is restored under a running child";
  EXPECT_EQ(log_.lines.back().find("phase=local-recovery-pending"), log_.lines.back().find("phase="));
  EXPECT_NE(log_.lines.back().find("unresolved=1"), std::string::npos);

  // Once the child is gone, the next close recovers.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  auto closed = start(controller->close());
  ASSERT_TRUE(settle(closed));
  EXPECT_TRUE(**closed);
  EXPECT_FALSE(controller->needsRecovery());
  EXPECT_EQ(restored.size(), 1u);
}

TEST_F(BlankingControllerTest, AFailedRestoreIsKeptForTheNextTry) {
  restoreResult = false;
  auto controller = make({"--first", scriptedFirstLine({scriptedLease(1)})}, 1, 0.5);
  ASSERT_TRUE(setTo(*controller, true));
  const auto result = setTo(*controller, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "화면 복구를 확인하지 못했습니다. 화면 켜기를 다시 시도해 주세요.");
  EXPECT_TRUE(controller->needsRecovery()) << "the leases stay";
  restoreResult = true;
  ASSERT_TRUE(setTo(*controller, false));
  EXPECT_FALSE(controller->needsRecovery());
}

TEST_F(BlankingControllerTest, ChangesWhileAnotherRunsAreRefusedOrCancelled) {
  const std::string changing = "화면 끄기 변경이 진행 중입니다.";
  validateGate.emplace();
  auto controller = make({"--first", scriptedFirstLine({scriptedLease(1)}), "--ignore-eof"}, 1, 0.5);
  auto first = start(controller->set(true));
  drain();
  EXPECT_TRUE(controller->busy());
  EXPECT_EQ(setTo(*controller, true).error().message, changing);

  // A close while the start awaits its check ends that start.
  auto closed = start(controller->close());
  ASSERT_TRUE(settle(closed));
  validateGate->finish();
  ASSERT_TRUE(settle(first));
  ASSERT_FALSE(**first);
  EXPECT_EQ((*first)->error().message, "화면 끄기 요청이 취소되었습니다.");
  EXPECT_FALSE(controller->childPid()) << "nothing was launched";
  EXPECT_FALSE(controller->busy());

  // While a close waits for the child, neither a check nor a start may begin.
  validateGate.reset();
  ASSERT_TRUE(setTo(*controller, true));
  auto closing = start(controller->close());
  drain();
  auto during = start(controller->validateStart());
  drain();
  ASSERT_TRUE(*during);
  EXPECT_EQ((*during)->error().message, changing);
  EXPECT_EQ(setTo(*controller, true).error().message, changing);
  auto joined = start(controller->close());
  ASSERT_TRUE(settle(closing));
  ASSERT_TRUE(settle(joined));
  EXPECT_EQ(**joined, **closing) << "callers during a close share its result";
  EXPECT_TRUE(**closing);
}

TEST_F(BlankingControllerTest, PhysicalInputOrTheChildsOwnExitEndBlanking) {
  auto controller = make({"--first", scriptedFirstLine({scriptedLease(1)})});
  int restoredByInput = 0;
  controller->physicalInputRestored = [&] { ++restoredByInput; };
  ASSERT_TRUE(setTo(*controller, true));
  wakeInput();
  for (int i = 0; i < 3000 && controller->needsRecovery(); ++i) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    advance(10ms);
  }
  ASSERT_TRUE(spinUntil([&] { return restoredByInput == 1; }));
  EXPECT_EQ(controller->physicalWakeCount(), 1);
  EXPECT_EQ(controller->physicalWakeDiagnostics()["restoreCount"], 1);

  ASSERT_TRUE(setTo(*controller, true));
  ASSERT_EQ(::kill(*controller->childPid(), SIGKILL), 0);
  for (int i = 0; i < 3000 && controller->needsRecovery(); ++i) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    advance(10ms);
  }
  EXPECT_FALSE(controller->needsRecovery());
  EXPECT_EQ(restored.size(), 2u);
  EXPECT_EQ(controller->physicalWakeCount(), 1) << "the child's own exit is no physical wake";
  EXPECT_EQ(restoredByInput, 1);
}

}  // namespace
}  // namespace tw::testing
