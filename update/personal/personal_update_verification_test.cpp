#include "update/personal/personal_update_verification.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "platform/mac/services/property_list.hpp"
#include "update/personal_update_stage.hpp"
#include "update/testing_shell_script.hpp"
#include "update/personal/testing_personal_update_failure.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::failsWith;
using Verification = PersonalUpdateVerification;

constexpr char kTeam[] = " and anchor apple generic and certificate leaf[subject.OU] = \"K7W2P9X4QZ\"";

void writeInfo(const fs::path& bundle, const platform::PropertyListValue& info) {
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist", std::ios::trunc) << platform::encodeXmlPropertyList(info).value();
}

platform::PropertyListValue readInfo(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.plist");
  return platform::decodePropertyList(std::string(std::istreambuf_iterator<char>(in), {})).value();
}

void setInfo(const fs::path& bundle, const std::string& key, const std::string& value) {
  auto info = readInfo(bundle);
  info[key] = value;
  writeInfo(bundle, info);
}

// Two bundles with the dictionaries the check reads, the running one at
// build 41 and the candidate at 42, and readers that answer for them as a
// signed pair would: every test case breaks one thing.
class PersonalUpdateCandidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeBundle(current_, "41");
    makeBundle(candidate_, "42");
  }

  static void makeBundle(const fs::path& bundle, const std::string& build) {
    writeInfo(bundle, {{"CFBundleIdentifier", "com.vesk.Quorvane"},
                       {"CFBundleName", "Tarnwick"},
                       {"CFBundleExecutable", "Tarnwick"},
                       {"CFBundleShortVersionString", "0.1"},
                       {"CFBundleVersion", build},
                       {"QuorvaneDistribution", "personal"}});
    for (const char* item : {"Contents/Library/LoginItems/Tarnwick Background.app",
                             "Contents/Library/LoginItems/Tarnwick Login.app"}) {
      writeInfo(bundle / item, {{"CFBundleVersion", build}});
    }
    writeInfo(bundle / Verification::bridgePath, {{"CFBundleIdentifier", Verification::bridgeIdentifier},
                                                  {"CFBundleExecutable", "QuorvaneLocalMCPBridge"},
                                                  {"CFBundleName", "Tarnwick Local MCP Bridge"},
                                                  {"CFBundleShortVersionString", "0.1"},
                                                  {"CFBundleVersion", build}});
  }

  Verification::Readers readers() {
    return {
        [](const fs::path&) -> PersonalUpdateResult<void> { return {}; },
        [this](const fs::path& path) -> PersonalUpdateResult<std::string> {
          if (auto found = requirements_.find(path.string()); found != requirements_.end()) return found->second;
          const std::string name = path.filename().string();
          if (name == "Tarnwick.app") return std::string("designated => identifier \"com.vesk.Quorvane\"") + kTeam;
          if (name == "Tarnwick Local MCP Bridge.app") {
            return std::string("designated => identifier \"com.vesk.Quorvane.local-mcp-bridge\"") + kTeam;
          }
          return "designated => identifier \"" + name + "\"" + kTeam;
        },
        [this](const fs::path& path) -> PersonalUpdateResult<Verification::Signer> {
          if (auto found = signers_.find(path.string()); found != signers_.end()) return found->second;
          const bool bridge = path.filename() == "Tarnwick Local MCP Bridge.app";
          return Verification::Signer{bridge ? Verification::bridgeIdentifier : Verification::applicationIdentifier,
                                      {0x30, 0x01}};
        },
    };
  }

  PersonalUpdateResult<void> check(int64_t expected = 42) {
    return Verification::candidate(candidate_, current_, expected, readers());
  }

  QTemporaryDir folder_;
  const fs::path current_ = fs::path(folder_.path().toStdString()) / "current/Tarnwick.app";
  const fs::path candidate_ = fs::path(folder_.path().toStdString()) / "candidate/Tarnwick.app";
  std::map<std::string, std::string> requirements_;
  std::map<std::string, Verification::Signer> signers_;
};

TEST_F(PersonalUpdateCandidateTest, AMatchingCandidatePasses) { EXPECT_TRUE(check()); }

TEST_F(PersonalUpdateCandidateTest, EachMismatchIsVerification) {
  const fs::path bridge = candidate_ / Verification::bridgePath;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"same build as running", [&] { setInfo(current_, "CFBundleVersion", "42"); }},
      {"older build", [&] { setInfo(current_, "CFBundleVersion", "43"); }},
      {"another name", [&] { setInfo(candidate_, "CFBundleName", "Other"); }},
      {"public distribution", [&] { setInfo(candidate_, "QuorvaneDistribution", "public"); }},
      {"another helper requirement",
       [&] { requirements_[(candidate_ / "Contents/Helpers/Tarnwick Helper").string()] = "designated => other"; }},
      {"agent not at the expected build",
       [&] { setInfo(candidate_ / "Contents/Library/LoginItems/Tarnwick Background.app", "CFBundleVersion", "41"); }},
      {"no bridge", [&] { fs::remove_all(bridge); }},
      {"bridge linked elsewhere",
       [&] {
         fs::rename(bridge, folder_.path().toStdString() + "/elsewhere.app");
         fs::create_directory_symlink(folder_.path().toStdString() + "/elsewhere.app", bridge);
       }},
      {"another leaf", [&] { signers_[candidate_.string()] = {Verification::applicationIdentifier, {0x30, 0x02}}; }},
      {"bridge executable", [&] { setInfo(bridge, "CFBundleExecutable", "Other"); }},
  };
  for (const auto& [name, breakIt] : cases) {
    SetUp();
    requirements_.clear();
    signers_.clear();
    breakIt();
    EXPECT_TRUE(failsWith(check(), PersonalUpdateError::verification)) << name;
    fs::remove_all(folder_.path().toStdString() + "/elsewhere.app");
    fs::remove_all(bridge);  // SetUp writes it afresh, a link would be written through
  }
}

TEST_F(PersonalUpdateCandidateTest, AnInstallationWithoutBridgeExpectsTheDerivedRequirement) {
  fs::remove_all(current_ / Verification::bridgePath);
  EXPECT_TRUE(check());
  requirements_[(candidate_ / Verification::bridgePath).string()] =
      std::string("designated => identifier \"com.vesk.Quorvane.bridge\"") + kTeam;
  EXPECT_TRUE(failsWith(check(), PersonalUpdateError::verification));
}

TEST(PersonalUpdateBridgeRequirementTest, ReplacesTheOneIdentifierClauseInItsForm) {
  const std::pair<std::string, std::string> derived[] = {
      {R"(designated => identifier "com.vesk.Quorvane" and anchor apple generic)",
       R"(designated => identifier "com.vesk.Quorvane.local-mcp-bridge" and anchor apple generic)"},
      {"designated => identifier com.vesk.Quorvane and anchor apple generic",
       "designated => identifier com.vesk.Quorvane.local-mcp-bridge and anchor apple generic"},
      {"identifier com.vesk.Quorvane", "identifier com.vesk.Quorvane.local-mcp-bridge"},
  };
  for (const auto& [application, bridge] : derived) {
    const auto result = Verification::firstBridgeRequirement(application);
    ASSERT_TRUE(result) << application;
    EXPECT_EQ(*result, bridge);
  }
  for (const std::string refused : {
           R"(identifier "com.vesk.Quorvane" or identifier com.vesk.Quorvane)",
           R"(identifier "com.vesk.Quorvane" and cdhash H"00")",
           R"(designated => identifier "com.vesk.Quorvane.dev" and anchor apple generic)",
           R"(designated => myidentifier "com.vesk.Quorvane")",
       }) {
    EXPECT_TRUE(failsWith(Verification::firstBridgeRequirement(refused), PersonalUpdateError::verification))
        << refused;
  }
}

TEST(PersonalUpdateBuildTest, ReadsASignedDecimalOfAtLeastOne) {
  const std::pair<std::string, int64_t> read[] = {{"42", 42}, {"+7", 7}, {"007", 7}, {"9223372036854775807", INT64_MAX}};
  for (const auto& [text, value] : read) {
    const auto result = Verification::build(AppBundle{{}, {{"CFBundleVersion", text}}});
    ASSERT_TRUE(result) << text;
    EXPECT_EQ(*result, value);
  }
  for (const std::string refused : {"", "0", "-3", "+", "1.2", " 4", "9223372036854775808", "0x10"}) {
    EXPECT_TRUE(failsWith(Verification::build(AppBundle{{}, {{"CFBundleVersion", refused}}}),
                          PersonalUpdateError::verification))
        << refused;
  }
  // A number stored as an integer is not the text the check reads.
  EXPECT_TRUE(failsWith(Verification::build(AppBundle{{}, {{"CFBundleVersion", int64_t{42}}}}),
                        PersonalUpdateError::verification));
}

class PersonalUpdateCommandTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    return testing::shellScript(folder_.path().toStdString(), name, body);
  }
  QTemporaryDir folder_;
};

TEST_F(PersonalUpdateCommandTest, BoundedOutputOfASuccessfulToolOnly) {
  const std::string bytes = script("bytes", "head -c \"$1\" /dev/zero | tr '\\000' a");
  const auto full = Verification::command(bytes, {"65536"});
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, std::string(65'536, 'a'));
  EXPECT_TRUE(failsWith(Verification::command(bytes, {"65537"}), PersonalUpdateError::verification));
  EXPECT_TRUE(failsWith(Verification::command(script("one", "exit 1"), {}), PersonalUpdateError::verification));
  EXPECT_TRUE(
      failsWith(Verification::command(script("latin", "printf 'caf\\351'"), {}), PersonalUpdateError::verification));
  // A tool that cannot be started is the platform's error, passed on.
  const auto absent = Verification::command(folder_.path().toStdString() + "/absent", {});
  ASSERT_FALSE(absent);
  EXPECT_TRUE(std::holds_alternative<std::error_code>(absent.error()));
}

TEST_F(PersonalUpdateCommandTest, TheToolSeesOnlyTheReducedEnvironment) {
  ::setenv("TW_PERSONAL_UPDATE_SECRET", "kept", 1);
  // The environment the shell was started with, before it adds its own.
  const auto seen = Verification::command(script("environment", "tr '\\000' '\\n' < /proc/$$/environ"), {});
  ::unsetenv("TW_PERSONAL_UPDATE_SECRET");
  ASSERT_TRUE(seen);
  std::string expected;
  for (const auto& [name, value] : PersonalUpdateStage::environment()) expected += name + "=" + value + "\n";
  EXPECT_EQ(*seen, expected);
}

}  // namespace
}  // namespace tw
