// Mac power changes asked of the installed helper as a process of a simulated
// Mac: pmset under sudo through env, the authorised change with the login
// password, the remembered sleep time and the screen-saver preference.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "links/helper_session.hpp"
#include "links/testing_helper_session.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPowerHelper = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
constexpr const char* kRightPassword = "right horse";
constexpr const char* kWrongPassword = "wrong pony";

class MacPowerChangeRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(platform::buildDirectory() + "/" + kPowerHelper)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    scopedHome_ = std::make_unique<testing::ScopedHome>(mac_.home());
  }
  void TearDown() override { scopedHome_.reset(); }

  void sim(const QStringList& words) { ASSERT_EQ(mac_.sim(words).exit, 0); }
  json::Json ask(const std::string& input, const QStringList& args = {}) const {
    const auto run = testing::runBuilt(kPowerHelper, args, mac_.home(), input);
    return json::Json::parse(run.out, nullptr, false);
  }
  std::string machineID() const { return ask(R"({"operation":"macPowerSettings"})")["macPower"]["machineID"]; }
  std::string change(const std::string& field, const std::string& source, const std::string& expected,
                     const std::string& desired) const {
    return R"({"operation":"setMacPowerSetting","protocolVersion":2,"macPowerChange":{"machineID":")" + machineID() +
           R"(","field":")" + field + R"(")" + (source.empty() ? "" : R"(,"source":")" + source + R"(")") +
           R"(,"expected":)" + expected + R"(,"desired":)" + desired + "}}";
  }
  json::Json power() const { return platform::sim::readStateFile(mac_.home() + "/.tarnwick-sim/power.json").value(); }
  std::vector<json::Json> calls(const std::string& persona) const {
    std::vector<json::Json> found;
    const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "calls.jsonl").value();
    for (const auto& call : records) {
      if (call["persona"] == persona) found.push_back(call);
    }
    return found;
  }

  testing::TestApplication app_;
  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> scopedHome_;
};

TEST_F(MacPowerChangeRequestsTest, SudoAsksThenTheAuthorisedChangeWritesWithThePassword) {
  ASSERT_EQ(testing::runBuilt("tarnwick-sim", {"auth", "password", "set"}, mac_.home(), std::string(kRightPassword) + "\n").exit, 0);
  sim({"power", "set", "ac", "displaysleep", "2"});
  const std::string request = change("displayOff", "ac", R"({"seconds":120})", R"({"seconds":600})");

  const auto asked = ask(request);
  EXPECT_EQ(asked["ok"], true);
  EXPECT_EQ(asked["details"], "mac-power-authentication-required-v1");
  EXPECT_TRUE(asked.contains("macPower"));
  const auto env = calls("env");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["argv"], json::Json({"LC_ALL=C", platform::tool("/usr/bin/sudo").value(), "-n", "--",
                                        platform::tool("/usr/bin/pmset").value(), "-c", "displaysleep", "10"}));
  EXPECT_EQ(power()["sources"]["ac"]["settings"]["displaysleep"], 2);

  const auto wrong = ask(request + "\n" + kWrongPassword + "\n", {"--mac-power-auth"});
  EXPECT_EQ(wrong["error"], "이 Mac의 로그인 암호를 확인하지 못했습니다.");
  EXPECT_TRUE(wrong.contains("macPower"));

  const auto written = ask(request + "\n" + kRightPassword + "\n", {"--mac-power-auth"});
  EXPECT_EQ(written["ok"], true) << written.dump();
  EXPECT_FALSE(written.contains("details"));
  EXPECT_EQ(power()["sources"]["ac"]["settings"]["displaysleep"], 10);
  for (const auto& pmset : calls("pmset")) {
    // Only the write runs privileged, under sudo; the reads run as the user.
    EXPECT_EQ(pmset["privileged"], pmset["argv"][0] == "-c") << pmset.dump();
  }

  // The password is in no record, command line or file of the Mac.
  for (const auto& entry : fs::recursive_directory_iterator(mac_.home())) {
    if (!entry.is_regular_file()) continue;
    const auto bytes = testing::fileContents(entry.path());
    EXPECT_EQ(bytes.find(kRightPassword), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(kWrongPassword), std::string::npos) << entry.path();
  }
}

TEST_F(MacPowerChangeRequestsTest, KeepWorkingRemembersTheSleepTimeInThePolicyFile) {
  sim({"auth", "sudo", "nopasswd"});
  sim({"power", "set", "ac", "sleep", "20"});
  const auto policy = fs::path(mac_.home()) / "Library/Application Support/Quorvane/mac-power-policy.json";
  const auto sleepOf = [&] { return power()["sources"]["ac"]["settings"]["sleep"]; };

  EXPECT_EQ(ask(change("keepWorking", "ac", R"({"enabled":false})", R"({"enabled":true})"))["ok"], true);
  EXPECT_EQ(sleepOf(), 0);
  EXPECT_EQ(testing::fileContents(policy), R"({"ac":20})");
  EXPECT_EQ(testing::fileStatus(policy).st_mode & 0777, 0600u);

  EXPECT_EQ(ask(change("keepWorking", "ac", R"({"enabled":true})", R"({"enabled":false})"))["ok"], true);
  EXPECT_EQ(sleepOf(), 20);

  for (const std::string stored : {"", R"({"ac":0})", R"({"ac":"20"})"}) {
    SCOPED_TRACE(stored);
    fs::remove(policy);
    if (!stored.empty()) std::ofstream(policy) << stored;
    sim({"power", "set", "ac", "sleep", "0"});
    EXPECT_EQ(ask(change("keepWorking", "ac", R"({"enabled":true})", R"({"enabled":false})"))["ok"], true);
    EXPECT_EQ(sleepOf(), 15);
  }
}

TEST_F(MacPowerChangeRequestsTest, ScreenSaverChangeWritesThePreferenceAndTellsTheScreenSaver) {
  sim({"power", "screensaver", "300"});
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter center(*bus);
  std::vector<std::string> received;
  ASSERT_TRUE(center.observe("com.apple.screensaver.prefsChanged", [&](const auto& n) { received.push_back(n.name); }));

  EXPECT_EQ(ask(change("screenSaver", "", R"({"seconds":300})", R"({"seconds":600})"))["macPower"]["screenSaver"]["seconds"], 600);
  EXPECT_TRUE(testing::spinUntil([&] { return !received.empty(); }));
}

TEST_F(MacPowerChangeRequestsTest, APowerSessionKeepsTheLockGrantBetweenRequests) {
  ASSERT_EQ(testing::runBuilt("tarnwick-sim", {"auth", "password", "set"}, mac_.home(), std::string(kRightPassword) + "\n").exit, 0);
  sim({"power", "keybag", "onenessAutomaticMode", "false"});
  sim({"power", "keybag", "setGracePeriodNeedsCredential", "true"});
  const std::string helper = platform::buildDirectory() + "/" + kPowerHelper;
  HelperSession session(helper, {}, {std::string(HelperSession::serveMacPowerOption)}, 45, 30, true);
  const auto lockRequest = [&](const std::string& expected, const std::string& desired) {
    return json::decode<RPCRequest>(change("lockDelay", "", expected, desired)).value();
  };

  std::string password = std::string(kRightPassword) + "\n";
  auto first = testing::await(
      session.request(lockRequest(R"({"seconds":300})", R"({"seconds":60})"), HelperSessionPassword::taking(password)));
  ASSERT_TRUE(first && *first) << (first && !*first ? first->error().message : "");
  EXPECT_EQ((*first)->macPower->lockDelay.seconds, 60);

  auto second = testing::await(session.request(lockRequest(R"({"seconds":60})", R"({"seconds":900})")));
  ASSERT_TRUE(second && *second) << (second && !*second ? second->error().message : "");
  EXPECT_FALSE((*second)->details);
  EXPECT_EQ(power()["lockDelay"], 900);
  session.close();
}

}  // namespace
}  // namespace tw
