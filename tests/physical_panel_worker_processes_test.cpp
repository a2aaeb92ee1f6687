#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "remote/agent/physical_panel_envelope.hpp"
#include "remote/agent/physical_panel_line.hpp"
#include "remote/agent/testing_physical_panel_desk.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "tests/signed_panel_owner.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
namespace provider = RemotePhysicalPanelProvider;

constexpr char kWake[] = "84 03 D6 00 01 6F";

// Waits until process `pid`, not a child of ours, has ended.
// Opened while the process lives: its parent may reap it as soon as it ends,
// and its pid then names nothing (or another process).
bool waitForEnd(const platform::UniqueFd& pidfd) {
  if (!pidfd) return false;
  pollfd ready{pidfd.get(), POLLIN, 0};
  return ::poll(&ready, 1, 60'000) == 1;
}

// The child processes of `pid`.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child = 0; list >> child;) out.push_back(child);
  return out;
}

// The desk of two monitors and a work display, the enrolled profile in the
// remote state directory of a signed fixture background agent, and that
// agent running as the owner the test drives.
class PanelWorkerProcesses : public SignedPanelOwnerTest {
 protected:
  void SetUp() override {
    SignedPanelOwnerTest::SetUp();
    addMonitor(kWork, 3333, {"--ddc", "none"});
    startOwner("tw_panel_owner");
    writeProfile(profile());
  }

  // How long a live request lasts: the Mac's clock runs on with real time
  // while the processes start, so the sanitizers' slowness lengthens it.
  static constexpr int kLeaseSeconds = realTimeLimit(20'000) / 1000;

  // A request of the Mac's console, ending `kLeaseSeconds` from the Mac's now.
  PhysicalPanelRequest live(bool readOnly = false) const {
    auto value = request();
    value.expiresAt = platform::wallSeconds(platform::sim::SimClock(platform::sim::SimHome(home()))) + kLeaseSeconds;
    value.readOnly = readOnly;
    return value;
  }

  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    const auto records = platform::sim::readRecords(platform::sim::SimHome(home()), "ddc-log.jsonl");
    if (!records) return out;
    for (const auto& r : *records) {
      if (r["op"] == "write" && std::string(r["bytes"]).starts_with("84 03 D6")) {
        out.push_back(std::string(r["uuid"]) + " " + std::string(r["bytes"]));
      }
    }
    return out;
  }
  json::Json power(const std::string& uuid) const {
    return platform::sim::panelOf(platform::sim::SimHome(home()), uuid)["ddc"]["vcp"]["0xD6"][0];
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  std::string tag_ = RemoteBytes::id(std::vector<uint8_t>{1, 2, 3});
};

TEST_F(PanelWorkerProcesses, AWorkerTakesItsEnvelopeOnlyFromItsOwnParent) {
  const std::string invalid =
      R"({"state":"rejected","panels":[],"recoveryFailures":[],"reason":"invalidRequest"})";
  for (const int32_t parent : {1, static_cast<int32_t>(owner_->pid())}) {
    SimLineChild worker(program_, {"--physical-panel-worker"}, home());
    worker.say(json::encode(provider::Envelope{parent, live()}));
    EXPECT_EQ(worker.hear(), invalid) << parent;
    EXPECT_EQ(worker.wait(), 0);
  }
  // The background agent itself has the mode, as any copy of the application does.
  const fs::path agent = buildDirectory() /
                         "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";
  for (const std::string& copy : {program_, agent.string()}) {
    SimLineChild silent(copy, {"--physical-panel-worker"}, home());
    silent.hangUp();
    EXPECT_EQ(silent.hear(), R"({"state":"rejected","panels":[],"recoveryFailures":[],"reason":"cancelled"})")
        << copy;
    EXPECT_EQ(silent.wait(), 0) << copy;
  }
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(platform::sim::readRecords(platform::sim::SimHome(home()), "ddc-log.jsonl").value().empty())
      << "no panel was even read";
}

TEST_F(PanelWorkerProcesses, AReadOnlyRequestIsQualifiedAndEndsAtOnce) {
  const auto initial = owner_->ask("start " + json::encode(live(true)));
  EXPECT_EQ(initial, std::string(R"({"state":"qualified","panels":[")") + kPanelA + R"(",")" + kPanelB +
                         R"("],"recoveryFailures":[]})");
  EXPECT_EQ(owner_->ask("completion"), std::string(R"({"state":"ended","panels":[")") + kPanelA + R"(",")" +
                                           kPanelB + R"("],"recoveryFailures":[],"reason":"readOnly"})");
  EXPECT_TRUE(writes().empty());

  auto oversize = live(true);
  oversize.sessionID = std::string(provider::maximumLine, 'x');
  EXPECT_EQ(owner_->ask("start " + json::encode(oversize)), "failed invalidRequest") << "and nothing is launched";
}

TEST_F(PanelWorkerProcesses, AForwardedLeaseSleepsThePanelsAndWakesThemWhenTheOwnerCancels) {
  allowForwarding(tag_);
  const auto initial = owner_->ask("forward " + tag_ + " " + json::encode(live()));
  ASSERT_TRUE(initial.starts_with(R"({"state":"active")")) << initial;
  EXPECT_EQ(power(kPanelA), 2);
  EXPECT_EQ(power(kPanelB), 4);
  const auto worker = static_cast<pid_t>(std::stoi(owner_->ask("worker")));
  const auto watchdogs = childrenOf(worker);
  ASSERT_EQ(watchdogs.size(), 1u) << "a watchdog runs";
  const platform::UniqueFd watchdog(platform::pidfdOpen(watchdogs[0]));

  EXPECT_EQ(owner_->ask("cancel"), "cancelled");
  EXPECT_EQ(owner_->ask("completion"), std::string(R"({"state":"ended","panels":[")") + kPanelA + R"(",")" +
                                           kPanelB + R"("],"recoveryFailures":[],"reason":"ownerDisconnected"})");
  EXPECT_EQ(power(kPanelA), 1);
  EXPECT_EQ(power(kPanelB), 1);
  const auto written = writes();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[2], std::string(kPanelB) + " " + kWake) << "B first";
  EXPECT_EQ(written[3], std::string(kPanelA) + " " + kWake);
  EXPECT_TRUE(waitForEnd(watchdog)) << "the disarmed watchdog ends";
  EXPECT_EQ(writes().size(), 4u) << "and wakes nothing";
}

TEST_F(PanelWorkerProcesses, AKilledWorkerLeavesTheWakingToItsWatchdog) {
  allowForwarding(tag_);
  const auto initial = owner_->ask("forward " + tag_ + " " + json::encode(live()));
  ASSERT_TRUE(initial.starts_with(R"({"state":"active")")) << initial;
  const auto worker = static_cast<pid_t>(std::stoi(owner_->ask("worker")));
  const auto watchdogs = childrenOf(worker);
  ASSERT_EQ(watchdogs.size(), 1u);
  const platform::UniqueFd watchdog(platform::pidfdOpen(watchdogs[0]));

  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  EXPECT_EQ(owner_->ask("completion"),
            std::string(R"({"state":"recoveryUnknown","panels":[")") + kPanelA + R"(",")" + kPanelB +
                R"("],"recoveryFailures":[")" + kPanelA + R"(",")" + kPanelB +
                R"("],"reason":"workerDisconnected"})");
  ASSERT_TRUE(waitForEnd(watchdog)) << "its input ended: it wakes the panels and ends";
  EXPECT_EQ(power(kPanelA), 1);
  EXPECT_EQ(power(kPanelB), 1);
  const auto written = writes();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[2], std::string(kPanelB) + " " + kWake);
  EXPECT_EQ(written[3], std::string(kPanelA) + " " + kWake);
}

TEST_F(PanelWorkerProcesses, AWatchdogWakesWhatWasClaimedOnEveryIrregularityAndNothingOnDisarm) {
  const auto claim = [](const std::string& uuid, int mode) {
    return R"(send {"operation":"claim","panel":{"uuid":")" + uuid + R"(","mode":)" + std::to_string(mode) + "}}";
  };
  const auto sleepBoth = [&] {
    ASSERT_EQ(command({"monitor", "power", kPanelA, "standby"}).exit, 0);
    ASSERT_EQ(command({"monitor", "power", kPanelB, "off"}).exit, 0);
  };
  struct Row {
    const char* name;
    std::vector<std::string> after;  // what the owner sends after claiming A
    bool wakes;
  };
  const std::vector<Row> rows = {
      {"a claim of another mode", {claim(kPanelB, 2)}, true},
      {"a second claim of A", {claim(kPanelA, 2)}, true},
      {"a garbage line", {"send {"}, true},
      {"end of file", {"hangup"}, true},
      {"disarm", {R"(send {"operation":"disarm"})", "read"}, false},
  };
  for (const Row& row : rows) {
    sleepBoth();
    EXPECT_EQ(owner_->ask("watchdog " + json::encode(live())), "started") << row.name;
    EXPECT_EQ(owner_->ask("read"), "ready") << row.name;
    EXPECT_EQ(owner_->ask(claim(kPanelA, 2)), "sent");
    EXPECT_EQ(owner_->ask("read"), "armed") << row.name;
    std::string last;
    for (const auto& word : row.after) last = owner_->ask(word);
    if (!row.wakes) {
      EXPECT_EQ(last, "disarmed") << row.name;
    }
    EXPECT_EQ(owner_->ask("read"), "end") << row.name << ": it ends";
    EXPECT_EQ(power(kPanelA), row.wakes ? 1 : 2) << row.name;
    EXPECT_EQ(power(kPanelB), 4) << row.name << ": never claimed";
  }

  // A panel switched on by hand is left alone; after a session switch nothing is woken.
  sleepBoth();
  ASSERT_EQ(owner_->ask("watchdog " + json::encode(live())), "started");
  ASSERT_EQ(owner_->ask("read"), "ready");
  owner_->ask(claim(kPanelA, 2));
  ASSERT_EQ(owner_->ask("read"), "armed");
  owner_->ask(claim(kPanelB, 4));
  ASSERT_EQ(owner_->ask("read"), "armed");
  ASSERT_EQ(command({"monitor", "power", kPanelA, "on"}).exit, 0);
  const auto before = writes().size();
  owner_->ask("hangup");
  EXPECT_EQ(owner_->ask("read"), "end");
  const auto written = writes();
  ASSERT_EQ(written.size(), before + 1);
  EXPECT_EQ(written.back(), std::string(kPanelB) + " " + kWake) << "only B, which was still off";

  sleepBoth();
  ASSERT_EQ(owner_->ask("watchdog " + json::encode(live())), "started");
  ASSERT_EQ(owner_->ask("read"), "ready");
  owner_->ask(claim(kPanelA, 2));
  ASSERT_EQ(owner_->ask("read"), "armed");
  ASSERT_EQ(command({"console", "switch-session"}).exit, 0);
  owner_->ask("hangup");
  EXPECT_EQ(owner_->ask("read"), "end");
  EXPECT_EQ(power(kPanelA), 2) << "another session's panels are not touched";
}

TEST_F(PanelWorkerProcesses, AWatchdogOfABadEnvelopeOrAnUntrustedParentEndsWithoutAWord) {
  // This test process is its parent here, and it is no signed copy of the application.
  const std::vector<std::string> firsts = {"{", json::encode(provider::Envelope{static_cast<int32_t>(::getpid()), live()})};
  for (const auto& first : firsts) {
    SimLineChild watchdog(program_, {"--physical-panel-watchdog"}, home());
    watchdog.say(first);
    EXPECT_EQ(watchdog.hear(), "") << first.substr(0, 20);
    EXPECT_EQ(watchdog.wait(), 0);
  }
  EXPECT_TRUE(platform::sim::readRecords(platform::sim::SimHome(home()), "ddc-log.jsonl").value().empty());
}

TEST_F(PanelWorkerProcesses, TheLeaseTimeRunningOutWakesThePanels) {
  allowForwarding(tag_);
  // The whole lease, as in every other test: the begin, which checks the
  // parent's signature before each step, runs in the lease's time.
  const auto initial = owner_->ask("forward " + tag_ + " " + json::encode(live()));
  ASSERT_TRUE(initial.starts_with(R"({"state":"active")")) << initial;
  ASSERT_EQ(command({"clock", "advance", std::to_string(kLeaseSeconds + 1) + "s"}).exit, 0);
  EXPECT_EQ(owner_->ask("completion"), std::string(R"({"state":"ended","panels":[")") + kPanelA + R"(",")" +
                                           kPanelB + R"("],"recoveryFailures":[],"reason":"cancelled"})");
  EXPECT_EQ(power(kPanelA), 1);
  EXPECT_EQ(power(kPanelB), 1);

  // A watchdog whose lease end (and 2 s more) has passed wakes what it holds
  // without waiting for its input.
  ASSERT_EQ(command({"monitor", "power", kPanelA, "standby"}).exit, 0);
  ASSERT_EQ(owner_->ask("watchdog " + json::encode(live())), "started");
  ASSERT_EQ(owner_->ask("read"), "ready");
  owner_->ask(R"(send {"operation":"claim","panel":{"uuid":")" + std::string(kPanelA) + R"(","mode":2}})");
  ASSERT_EQ(owner_->ask("read"), "armed");
  ASSERT_EQ(command({"clock", "advance", std::to_string(kLeaseSeconds + 3) + "s"}).exit, 0);
  EXPECT_EQ(owner_->ask("read"), "end");
  EXPECT_EQ(power(kPanelA), 1);
}

TEST_F(PanelWorkerProcesses, AWorkerWhoseOwnerIsKilledWakesThePanels) {
  allowForwarding(tag_);
  const auto initial = owner_->ask("forward " + tag_ + " " + json::encode(live()));
  ASSERT_TRUE(initial.starts_with(R"({"state":"active")")) << initial;
  const platform::UniqueFd worker(platform::pidfdOpen(static_cast<pid_t>(std::stoi(owner_->ask("worker")))));
  ASSERT_EQ(::kill(owner_->pid(), SIGKILL), 0);
  EXPECT_EQ(owner_->wait(), -1);
  ASSERT_TRUE(waitForEnd(worker));
  EXPECT_EQ(power(kPanelA), 1);
  EXPECT_EQ(power(kPanelB), 1);
}

}  // namespace
}  // namespace tw::testing
