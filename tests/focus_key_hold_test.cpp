// The focus-key child as the installed background agent runs it: a process
// of a simulated Mac with its standard streams on pipes, sharing the key
// mappings with the test only through the Mac's HID services.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/input/testing_hid_services.hpp"
#include "contracts/display_blanking_channel.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "tests/agent_installation.hpp"
#include "tests/simulated_mac.hpp"

extern char** environ;

namespace tw::testing {
namespace {

const auto kOther = mappingEntry(30064771302, 30064771303);
const auto kOwn = mappingEntry(kOwnSource, kOwnDestination);

// Starts the installed agent's holder as a process of the Mac of `home`.
Expected<pid_t, std::error_code> spawnHolder(const AgentInstallation& installation, const std::string& home, int input,
                                             int output) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("HOME=", 0) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("HOME=" + home);
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  return platform::spawnProgram(installation.agentProgram().string(), {"--hold-focus-key"}, environment,
                                {input, output, -1});
}

class FocusKeyHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "focus" + std::to_string(::getpid()));
  }
  void TearDown() override {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // A keyboard of registry id 21 holding one other mapping, and a
  // consumer-control service 34 without a value.
  void stageTwoServices() {
    keyboard_ = hid_.addService("--keyboard", "21", typedMappingOf({kOther}));
    consumer_ = hid_.addService("--consumer", "34");
    ASSERT_NE(keyboard_, 0u);
    ASSERT_NE(consumer_, 0u);
  }
  void start() {
    auto input = platform::makePipe().value();
    auto output = platform::makePipe().value();
    const auto pid = spawnHolder(*installation_, mac_.home(), input.read.get(), output.write.get());
    ASSERT_TRUE(pid) << pid.error().message();
    pid_ = *pid;
    toChild_ = std::move(input.write);
    fromChild_ = std::move(output.read);
  }
  // The child's next line as it wrote it; none when it ended without one.
  std::optional<std::string> nextLine() { return DisplayBlankingChannel::receive(fromChild_.get(), 20); }
  void say(std::string_view bytes) { ASSERT_TRUE(DisplayBlankingChannel::send(bytes, toChild_.get())); }
  int exitStatus() {
    if (!waitForExit(pid_, 20'000)) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  json::Json services() const { return hid_.hid()["services"]; }

  SimulatedMac mac_;
  HidServicesMac hid_{mac_.home()};
  std::optional<AgentInstallation> installation_;
  uint64_t keyboard_ = 0;
  uint64_t consumer_ = 0;
  pid_t pid_ = -1;
  platform::UniqueFd toChild_;
  platform::UniqueFd fromChild_;
};

TEST_F(FocusKeyHoldTest, MapsOnTheGoByteAndRemovesOnlyItsOwnEntriesAtTheEnd) {
  stageTwoServices();
  const json::Json before = services();
  start();
  EXPECT_EQ(nextLine(), std::optional<std::string>(R"({"ok":true,"services":[21,34]})"
                                                   "\n"));
  EXPECT_EQ(services(), before) << "nothing is mapped before the go byte";

  say("g");
  EXPECT_EQ(nextLine(), std::optional<std::string>(R"({"ok":true,"services":[21,34]})"
                                                   "\n"));
  EXPECT_EQ(hid_.mappingOf(keyboard_), typedMappingOf({kOther, kOwn}));
  EXPECT_EQ(hid_.mappingOf(consumer_), typedMappingOf({kOwn}));
  const std::string held = hid_.hid().dump();

  say("gx");  // further bytes change nothing
  EXPECT_EQ(hid_.hid().dump(), held);
  toChild_.reset();
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(hid_.mappingOf(keyboard_).dump(), before[0]["UserKeyMapping"].dump());
  EXPECT_EQ(hid_.mappingOf(consumer_), typedMappingOf({}));
}

TEST_F(FocusKeyHoldTest, WithoutTheGoByteNothingIsMapped) {
  stageTwoServices();
  for (const bool closeInstead : {false, true}) {
    SCOPED_TRACE(closeInstead ? "input closed" : "x");
    const auto generation = hid_.hid()["generation"];
    start();
    ASSERT_TRUE(nextLine());
    if (closeInstead) {
      toChild_.reset();
    } else {
      say("x");
    }
    EXPECT_FALSE(nextLine());
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(hid_.hid()["generation"], generation);
  }
}

TEST_F(FocusKeyHoldTest, FailuresAreReportedOnTheLineTheyEnd) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> staging;
    std::vector<std::string> lines;  // before the go byte, then after it
  };
  const std::string taken = typedMappingOf({mappingEntry(kOwnSource, kOwnDestination)}).dump();
  const Case cases[] = {
      {"no keyboard",
       {{"hid", "service", "add", "--registry-id", "40"}},
       {R"({"ok":false,"services":[],"error":"방해금지 모드 키를 설정할 키보드가 없습니다."})"}},
      {"an own entry left behind",
       {{"hid", "service", "add", "--keyboard", "--registry-id", "21", "--mapping", taken}},
       {R"({"ok":false,"services":[],"error":"방해금지 모드 키에 다른 키 설정이 있습니다. 기존 설정을 해제한 뒤 다시 선택해 주세요."})"}},
      {"every write refused",
       {{"hid", "service", "add", "--keyboard", "--registry-id", "21"},
        {"hid", "write-mode", "reportFailureUnchanged"}},
       {R"({"ok":true,"services":[21]})",
        R"({"ok":false,"services":[],"error":"방해금지 모드 키 매핑을 지원하는 키보드가 없습니다."})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedMac mac;
    ASSERT_TRUE(mac.initialized());
    const HidServicesMac hid(mac.home());
    for (const auto& words : c.staging) ASSERT_EQ(hid.sim(words).exit, 0) << hid.sim(words).err;
    const json::Json before = hid.hid()["services"];
    AgentInstallation installation(mac, "focus" + std::to_string(::getpid()));
    auto input = platform::makePipe().value();
    auto output = platform::makePipe().value();
    const auto pid = spawnHolder(installation, mac.home(), input.read.get(), output.write.get());
    ASSERT_TRUE(pid);
    pid_ = *pid;
    output.write.reset();
    input.read.reset();
    EXPECT_EQ(DisplayBlankingChannel::receive(output.read.get(), 20), c.lines[0] + "\n");
    if (c.lines.size() > 1) {
      EXPECT_TRUE(DisplayBlankingChannel::send("g", input.write.get()));
      EXPECT_EQ(DisplayBlankingChannel::receive(output.read.get(), 20), c.lines[1] + "\n");
    }
    EXPECT_FALSE(DisplayBlankingChannel::receive(output.read.get(), 20)) << "no further line";
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(hid.hid()["services"], before) << "nothing is left written";
  }
}

TEST_F(FocusKeyHoldTest, AKilledChildLeavesItsEntriesBehind) {
  stageTwoServices();
  start();
  ASSERT_TRUE(nextLine());
  say("g");
  ASSERT_TRUE(nextLine());
  ::kill(pid_, SIGKILL);
  EXPECT_EQ(exitStatus(), -1) << "ended by the signal";
  EXPECT_EQ(hid_.mappingOf(keyboard_), typedMappingOf({kOther, kOwn}));
  EXPECT_EQ(hid_.mappingOf(consumer_), typedMappingOf({kOwn}));
}

}  // namespace
}  // namespace tw::testing
