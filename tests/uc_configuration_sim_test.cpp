// The Universal Control configuration on a simulated Mac: links written
// through the library stand-in and the `defaults` import, read back through
// the host preferences served from the Mac's desk, and verified against a desk
// that reverts them.

#include <gtest/gtest.h>

#include <QByteArray>
#include <filesystem>

#include "base/uuid_text.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/native_configuration.hpp"
#include "helper/core/uc_configuration.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/transaction.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevA = "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4";
constexpr const char* kDevB = "6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60";
constexpr const char* kDisplayA = "11111111-2222-4333-8444-555555555555";
constexpr const char* kDisplayB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

const UCLinks kWanted = {{{kDevA, kDisplayA, {"right", 0.25}}, {kDevB, kDisplayB, {"left", 0.75}}}};

class UCConfigurationSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    // An arrangement of one link, and a key of the domain that is not Universal Control's.
    sim({"desk", "link", std::string(kDevA) + ":" + kDisplayA + ":bottom@0.5", std::string(kDevB) + ":" + kDisplayB + ":top@0.5"});
    ASSERT_TRUE(platform::UserDefaults::currentHost("com.apple.universalcontrol")->set("Kept", {{"int", 7}}));
  }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  void setMacMember(const std::string& framework, const json::Json& value) {
    auto transaction = platform::sim::Transaction::begin(home_);
    ASSERT_TRUE(transaction);
    (**transaction->edit("mac"))["frameworks"][framework] = value;
    ASSERT_TRUE(transaction->commit());
  }
  std::vector<json::Json> calls() const {
    auto read = platform::sim::readRecords(home_, "calls.jsonl");
    return read ? *read : std::vector<json::Json>{};
  }
  bool stagingLeft() const {
    for (const auto& entry : fs::directory_iterator(dataDirectory())) {
      if (entry.path().filename().string().starts_with("staging-")) return true;
    }
    return false;
  }
  UCLinks linksNow() const {
    auto preferences = UCConfiguration::readPreferences();
    EXPECT_TRUE(preferences);
    if (!preferences) return {};
    return UCConfiguration::activeLinks(*preferences).value();
  }
  UCResult<void> verifyWithClock(const UCLinks& links) {
    return UCConfiguration::verifyLinks(links, {clock_, [&](std::chrono::nanoseconds pause) { clock_.advance(pause); }});
  }

  testing::SimulatedMac mac_;
  testing::ScopedHome scoped_{mac_.home()};
  platform::sim::SimHome home_{mac_.home()};
  platform::ManualClock clock_;
};

TEST_F(UCConfigurationSimTest, ApplyImportsTheNewLinksOnceAndKeepsTheOtherKeys) {
  ASSERT_EQ(linksNow().size(), 1u);
  ASSERT_TRUE(NativeConfiguration::apply(kWanted));

  const auto runs = calls();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["persona"], "defaults");
  ASSERT_EQ(runs[0]["argv"].size(), 4u);
  EXPECT_EQ(runs[0]["argv"][0], "-currentHost");
  EXPECT_EQ(runs[0]["argv"][1], "import");
  EXPECT_EQ(runs[0]["argv"][2], "com.apple.universalcontrol");
  EXPECT_TRUE(runs[0]["argv"][3].get<std::string>().ends_with("/configuration.plist"));
  EXPECT_FALSE(stagingLeft());

  const auto preferences = UCConfiguration::readPreferences().value();
  EXPECT_EQ(preferences["Kept"], 7);
  const auto& blob = preferences["Configuration"].get_binary();
  const auto graph = platform::decodePropertyList(std::string(blob.begin(), blob.end())).value();
  EXPECT_EQ(preferences["ConfigurationID"], graph["head"]);
  EXPECT_EQ(UCConfiguration::canonical(linksNow()), UCConfiguration::canonical(kWanted));
  EXPECT_TRUE(verifyWithClock(kWanted));

  // The desk logged the change as every member's log shows it.
  const auto logged = platform::sim::readRecords(home_, "desk/uc-log.jsonl").value();
  ASSERT_FALSE(logged.empty());
  const std::string message = logged.back()["message"];
  EXPECT_TRUE(message.starts_with("Connected links changed: [0E0E6C1A:" + std::string(kDisplayA) + "/bottom@0.5"))
      << message;
  EXPECT_NE(message.find(" to [0E0E6C1A:" + std::string(kDisplayA) + "/right@"), std::string::npos) << message;
}

TEST_F(UCConfigurationSimTest, AFailedImportLeavesNoStagingFolder) {
  sim({"fault", "add", "program:defaults", "--exit", "1", "--stderr", "E"});
  const auto applied = NativeConfiguration::apply(kWanted);
  ASSERT_FALSE(applied);
  EXPECT_EQ(ucFailureMessage(applied.error()), "E");
  EXPECT_FALSE(stagingLeft());
}

TEST_F(UCConfigurationSimTest, VerificationNeedsSixEqualReadsWithinFiveSeconds) {
  sim({"desk", "revert-after", "3"});
  ASSERT_TRUE(NativeConfiguration::apply(kWanted));
  const auto started = clock_.uptime();
  const auto reverted = verifyWithClock(kWanted);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(ucFailureMessage(reverted.error()), "다른 Mac과 동기화 후 배치가 달라졌습니다. 원래 배치로 복원합니다.");
  EXPECT_GE(clock_.uptime() - started, std::chrono::seconds(5));

  sim({"desk", "revert-after", "7"});
  ASSERT_TRUE(NativeConfiguration::apply(kWanted));
  EXPECT_TRUE(verifyWithClock(kWanted));
}

TEST_F(UCConfigurationSimTest, TheLibrarysFailuresAndABrokenDomainHaveTheirMessages) {
  const auto replaceMessage = [&](const UCPreferences& preferences) {
    const auto replaced = NativeConfiguration::replacing(preferences, kWanted);
    return replaced ? std::string("replaced") : ucFailureMessage(replaced.error());
  };
  const auto current = UCConfiguration::readPreferences().value();
  EXPECT_EQ(replaceMessage(UCPreferences{{"Kept", 7}}), "지원하지 않는 배치 ABI입니다.");
  sim({"fault", "add", "api:universalControl.replacing", "--error", "valueSize", "--count", "1"});
  EXPECT_EQ(replaceMessage(current), "지원하지 않는 배치 ABI입니다.");
  const auto headless = platform::encodeBinaryPropertyList(UCPreferences{{"heap", UCPreferences::array()}}).value();
  sim({"fault", "add", "api:universalControl.replacing", "--count", "1", "--value",
       "\"" + QByteArray::fromStdString(headless).toBase64().toStdString() + "\""});
  EXPECT_EQ(replaceMessage(current), "새 배치 생성에 실패했습니다.");

  const struct {
    json::Json presence;
    const char* message;
  } library[] = {
      {false, "현재 macOS에서 유니버설 컨트롤 라이브러리를 사용할 수 없습니다."},
      {"missingSymbol:$s16UniversalControl0aB4LinkVMa", "현재 macOS의 배치 인터페이스는 지원하지 않습니다."},
      {"typeWithoutCoding", "지원하지 않는 배치 데이터 형식입니다."},
  };
  for (const auto& c : library) {
    setMacMember("universalControl", c.presence);
    EXPECT_EQ(replaceMessage(current), c.message) << c.presence.dump();
  }

  sim({"fault", "add", "api:prefs.synchronize", "--error", "failed"});
  EXPECT_EQ(ucFailureMessage(UCConfiguration::readPreferences().error()), "유니버설 컨트롤 설정에 접근할 수 없습니다.");
}

TEST_F(UCConfigurationSimTest, TheMachineIdentityIsTheHardwareUuidOrOneKeptForGood) {
  const platform::sim::SimHost host(home_);
  const auto defaults = [] { return *platform::UserDefaults::suite("com.vesk.Quorvane.helper"); };
  const auto hardware = host.platformUUID();
  ASSERT_TRUE(hardware) << "mac init draws one";
  EXPECT_EQ(machineIdentity(host, defaults()), *hardware);

  auto transaction = platform::sim::Transaction::begin(home_);
  ASSERT_TRUE(transaction);
  (**transaction->edit("mac"))["platformUUID"] = nullptr;
  ASSERT_TRUE(transaction->commit());
  const std::string made = machineIdentity(host, defaults());
  EXPECT_TRUE(isUuidText(made, UuidCase::upper)) << made;
  EXPECT_EQ(defaults().object("machineIdentity"), (json::Json{{"string", made}}));
  EXPECT_EQ(machineIdentity(host, defaults()), made);
}

}  // namespace
}  // namespace tw
