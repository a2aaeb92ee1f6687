#include "rpc/operations/all_mac_display_sleep_operation.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "rpc/display_sleep_command.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/services/sim_log.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Operation = AllMacDisplaySleepOperation;
using Outcome = DisplaySleepResult::Outcome;
using Reply = Expected<RPCResponse, Operation::RPCFailure>;

// Keeps the log's messages in memory.
class MemoryLog final : public platform::Log {
 public:
  void write(std::string_view, std::string_view, platform::LogLevel, std::string_view message) override {
    messages.emplace_back(message);
  }
  std::vector<std::string> messages;
};

RPCResponse replyOf(bool ok, std::optional<std::string> error = std::nullopt,
                    std::optional<std::string> details = std::nullopt) {
  RPCResponse reply;
  reply.ok = ok;
  reply.error = std::move(error);
  reply.details = std::move(details);
  return reply;
}

// Macs that answer after a latency of the test's clock and log every call as
// "<operation or token> <address>" when it is sent and "done …" when it is
// answered. Unless told otherwise each Mac is ready and switches.
class FakeMacs {
 public:
  explicit FakeMacs(const platform::Clock& clock) : clock_(clock) {}

  Operation::RPC rpc() {
    return [this](std::string address, RPCRequest request, platform::TaskContext context) {
      return call(std::move(address), std::move(request), std::move(context));
    };
  }

  std::vector<std::string> calls;
  std::map<std::string, std::chrono::milliseconds> latency;  // by address
  std::map<std::string, Reply> answers;                      // by call, e.g. "on b"
  std::map<std::string, std::function<void()>> onCall;       // by call, as it is sent
  std::map<std::string, std::function<void()>> onAnswer;     // by call, as its answer leaves

  size_t position(const std::string& call) const {
    return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
  }
  size_t count(const std::string& prefix) const {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }

 private:
  QCoro::Task<Reply> call(std::string address, RPCRequest request, platform::TaskContext context) {
    const std::string name = request.token.value_or(request.operation) + " " + address;
    calls.push_back(name);
    if (auto hook = onCall.find(name); hook != onCall.end()) hook->second();
    if (auto delay = latency.find(address); delay != latency.end()) {
      co_await platform::ClockSleep::forDuration(clock_, delay->second);
    }
    calls.push_back("done " + name);
    Reply reply = answer(name, request, context);
    if (auto hook = onAnswer.find(name); hook != onAnswer.end()) hook->second();
    co_return reply;
  }

  Reply answer(const std::string& name, const RPCRequest& request, const platform::TaskContext& context) const {
    if (context.cancellation.isCancelled()) return Unexpected{Operation::RPCFailure::cancellation()};
    if (auto given = answers.find(name); given != answers.end()) return given->second;
    if (request.operation == "hello") {
      RPCResponse ready = replyOf(true);
      ready.capabilities =
          std::vector<std::string>{"persistent-reads-v1", std::string(DisplaySleepCommand::capability)};
      return ready;
    }
    return replyOf(true, std::nullopt, std::string(DisplaySleepCommand::acknowledgement));
  }

  const platform::Clock& clock_;
};

class AllMacDisplaySleepOperationTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    macs_.latency = {{"a", 10ms}, {"b", 20ms}, {"", 5ms}};
  }

  std::optional<DisplaySleepReport> run(bool enabled, std::vector<DisplaySleepTarget> targets = {},
                                        platform::TaskContext context = {}) {
    if (targets.empty()) targets = {studio, desk, thisMac};
    auto report = start(operation_.run(targets, enabled, {}, macs_.rpc(), context));
    EXPECT_TRUE(finish(report, 5ms)) << "the run did not end";
    return report->value_or(std::nullopt);
  }

  const DisplaySleepTarget studio{"a", "Studio"};
  const DisplaySleepTarget desk{"b", "Desk"};
  const DisplaySleepTarget thisMac{"", "이 Mac"};
  const TextTables untranslated;
  MemoryLog log_;
  FakeMacs macs_{clock_};
  Operation operation_{log_};
};

TEST_F(AllMacDisplaySleepOperationTest, TurnsOffEveryMacWhenAllAreReadyAndThisMacLast) {
  auto report = start(operation_.run({studio, desk, thisMac}, true, {}, macs_.rpc()));
  // A second run while this one is in progress is refused at once.
  auto second = start(operation_.run({studio}, true, {}, macs_.rpc()));
  ASSERT_TRUE(*second);
  EXPECT_FALSE(**second);
  EXPECT_EQ(macs_.count("hello"), 3u);
  ASSERT_TRUE(finish(report, 5ms));

  ASSERT_TRUE(**report);
  const DisplaySleepReport off = ***report;
  EXPECT_EQ(off.results,
            (std::vector<DisplaySleepResult>{
                {studio, Outcome::requested()}, {desk, Outcome::requested()}, {thisMac, Outcome::requested()}}));
  EXPECT_TRUE(off.recovery.empty());
  EXPECT_FALSE(off.failureMessage(untranslated));
  const auto& calls = macs_.calls;
  EXPECT_LT(std::max({macs_.position("hello a"), macs_.position("hello b"), macs_.position("hello ")}),
            std::min(macs_.position("on a"), macs_.position("on b")));
  EXPECT_GT(macs_.position("on "), std::max(macs_.position("done on a"), macs_.position("done on b")));
  EXPECT_EQ(macs_.count("on"), 3u);
  EXPECT_EQ(calls.size(), 12u);

  // Until they are back, turning them off again is refused without a request.
  EXPECT_TRUE(operation_.needsRestore({desk}));
  const auto refused = run(true);
  ASSERT_TRUE(refused);
  for (const auto& result : refused->results) {
    EXPECT_EQ(result.outcome, Outcome::failed("이전 화면 끄기의 복구를 먼저 확인해 주세요."));
  }
  EXPECT_EQ(calls.size(), 12u);

  // Turning on: this Mac first, then the others together; nothing is owed after.
  const auto on = run(false);
  ASSERT_TRUE(on);
  EXPECT_FALSE(on->enabled);
  EXPECT_EQ(on->requested(), 3u);
  EXPECT_LT(macs_.position("done off "), std::min(macs_.position("off a"), macs_.position("off b")));
  EXPECT_TRUE(operation_.restoreTargets().empty());
}

TEST_F(AllMacDisplaySleepOperationTest, AFailedSwitchTurnsEveryAttemptedMacBackOnAndLogsEachPhase) {
  QTemporaryDir home;
  const platform::sim::SimHome mac(home.path().toStdString());
  ASSERT_TRUE(platform::sim::initMac(mac, {}));
  platform::sim::SimLog macLog(mac);
  Operation operation(macLog);
  macs_.answers.insert_or_assign("on b", replyOf(false, "X"));

  auto running = start(operation.run({studio, desk, thisMac}, true, {}, macs_.rpc()));
  ASSERT_TRUE(finish(running, 5ms));
  ASSERT_TRUE(**running);
  const DisplaySleepReport report = ***running;

  EXPECT_EQ(report.results,
            (std::vector<DisplaySleepResult>{
                {studio, Outcome::requested()}, {desk, Outcome::failed("X")}, {thisMac, Outcome::cancelled()}}));
  EXPECT_EQ(macs_.position("on "), macs_.calls.size()) << "this Mac was switched";
  EXPECT_EQ(macs_.count("off"), 2u);
  EXPECT_EQ(report.recovery,
            (std::vector<DisplaySleepResult>{{studio, Outcome::requested()}, {desk, Outcome::requested()}}));
  EXPECT_EQ(report.failureMessage(untranslated),
            "화면 끄기 요청 1/3대 완료\nDesk: X\n이 Mac: 취소됨\n화면 복구 2/2대 확인");
  EXPECT_TRUE(operation.restoreTargets().empty());

  const auto records = platform::sim::readRecords(mac, "log.jsonl");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  const std::string first = (*records)[0]["message"].get<std::string>();
  EXPECT_EQ(first.substr(0, 10), "operation=");
  EXPECT_EQ(first.substr(46), " phase=begin enabled=true targets=3 unresolved=0") << first;
  EXPECT_NE((*records)[1]["message"].get<std::string>().find(" phase=compensating enabled=true targets=2 unresolved=0"),
            std::string::npos);
  EXPECT_NE((*records)[2]["message"].get<std::string>().find(" phase=finish enabled=true targets=3 unresolved=0"),
            std::string::npos);
  for (const auto& record : *records) {
    EXPECT_EQ(record["subsystem"], "com.vesk.Quorvane");
    EXPECT_EQ(record["category"], "DisplayBlanking");
    EXPECT_EQ(record["level"], "default");
  }
}

TEST_F(AllMacDisplaySleepOperationTest, AnUnacknowledgedSwitchFailsThatMac) {
  macs_.answers.insert_or_assign("on a", replyOf(true));  // ok, but neither the acknowledgement nor an error
  const auto report = run(true);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->results[0].outcome, Outcome::failed("화면 끄기 요청을 확인하지 못했습니다."));
  EXPECT_EQ(report->results[2].outcome, Outcome::cancelled());
}

TEST_F(AllMacDisplaySleepOperationTest, AMacThatIsNotReadyStopsTheRunBeforeAnySwitch) {
  struct Case {
    const char* name;
    Reply hello;
    Outcome expected;
  };
  RPCResponse withoutCapability = replyOf(true);
  withoutCapability.capabilities = std::vector<std::string>{"persistent-reads-v1"};
  const Case cases[] = {
      {"no capability", withoutCapability, Outcome::unsupported()},
      {"refused", replyOf(false, "nope"), Outcome::unsupported()},
      {"transport failure", Unexpected{Operation::RPCFailure::failure(QuorvaneError("연결 실패"))},
       Outcome::failed("연결 실패")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Operation operation(log_);
    macs_.calls.clear();
    macs_.answers = {{"hello b", c.hello}};
    auto running = start(operation.run({studio, desk, thisMac}, true, {}, macs_.rpc()));
    ASSERT_TRUE(finish(running, 5ms));
    const DisplaySleepReport report = ***running;
    EXPECT_EQ(report.results, (std::vector<DisplaySleepResult>{
                                  {studio, Outcome::skipped()}, {desk, c.expected}, {thisMac, Outcome::skipped()}}));
    EXPECT_EQ(macs_.count("on"), 0u);
    EXPECT_TRUE(operation.restoreTargets().empty());
  }
}

TEST_F(AllMacDisplaySleepOperationTest, ClosingDuringTheSwitchCancelsTheRestAndStillRestores) {
  // Studio's request is under way when the owner closes the operation.
  macs_.onCall["on a"] = [this] { operation_.close(); };
  const auto report = run(true);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->results,
            (std::vector<DisplaySleepResult>{
                {studio, Outcome::cancelled()}, {desk, Outcome::cancelled()}, {thisMac, Outcome::cancelled()}}));
  EXPECT_EQ(macs_.count("on b"), 0u);
  EXPECT_EQ(report->recovery, (std::vector<DisplaySleepResult>{{studio, Outcome::requested()}}));
  EXPECT_FALSE(run(true)) << "a closed operation ran";
}

TEST_F(AllMacDisplaySleepOperationTest, CancellingTheRunDoesNotReachTheCompensation) {
  platform::TaskContext context;
  // Cancelled as Studio's confirmation leaves, while Desk's request is under way.
  macs_.onAnswer["on a"] = [&] { context.cancellation.cancel(); };
  const auto report = run(true, {}, context);
  ASSERT_TRUE(report);
  // Desk's request ended cancelled, which is no failure; Studio's success,
  // the last one, is reported cancelled; both come back on all the same.
  EXPECT_EQ(report->results,
            (std::vector<DisplaySleepResult>{
                {studio, Outcome::cancelled()}, {desk, Outcome::cancelled()}, {thisMac, Outcome::cancelled()}}));
  EXPECT_EQ(report->recovery,
            (std::vector<DisplaySleepResult>{{studio, Outcome::requested()}, {desk, Outcome::requested()}}));
  EXPECT_TRUE(operation_.restoreTargets().empty());
}

TEST_F(AllMacDisplaySleepOperationTest, RestoresOwedAreKeptPerAddress) {
  macs_.answers.insert_or_assign("off b", replyOf(false, "Y"));
  const auto on = run(false, {thisMac, studio, desk});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->results[2].outcome, Outcome::failed("Y"));
  // Desk was not owed before the run; now it is, and turning off includes it.
  EXPECT_EQ(operation_.restoreTargets(), std::vector<DisplaySleepTarget>{desk});
  EXPECT_EQ(operation_.includingRestores({thisMac, {"b", "Other name"}, thisMac}),
            (std::vector<DisplaySleepTarget>{thisMac, {"b", "Other name"}}));

  operation_.confirmedRestored("");
  EXPECT_EQ(operation_.restoreTargets(), std::vector<DisplaySleepTarget>{desk});
  operation_.confirmedRestored("b");
  EXPECT_TRUE(operation_.restoreTargets().empty());

  // No targets: nothing is sent, nothing fails.
  macs_.calls.clear();
  auto none = start(operation_.run({}, true, {}, macs_.rpc()));
  ASSERT_TRUE(finish(none, 5ms));
  EXPECT_TRUE(macs_.calls.empty());
  EXPECT_FALSE((**none)->failureMessage(untranslated));
}

TEST_F(AllMacDisplaySleepOperationTest, AFailedPreflightSendsNothing) {
  auto running = start(operation_.run(
      {studio, thisMac}, true,
      [](platform::TaskContext) -> QCoro::Task<Expected<void, QuorvaneError>> {
        co_return Unexpected{QuorvaneError("화면 끄기를 준비하지 못했습니다.")};
      },
      macs_.rpc()));
  ASSERT_TRUE(finish(running, 5ms));
  for (const auto& result : (**running)->results) {
    EXPECT_EQ(result.outcome, Outcome::failed("화면 끄기를 준비하지 못했습니다."));
  }
  EXPECT_TRUE(macs_.calls.empty());
  EXPECT_NE(log_.messages[1].find(" phase=preflight-failed enabled=true targets=2 unresolved=0"), std::string::npos);
}

}  // namespace
}  // namespace tw
