#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/hexadecimal.hpp"
#include "platform/mac/security/code_signing.hpp"
#include "platform/runtime/crypto/sha1.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using platform::CodeSigning;
using platform::SigningFailure;
using testing::ReleaseBundle;
using testing::releaseRoles;

// The validity requirement the update checks build for a role.
std::string validityRequirement(const std::string& identifier, const std::string& team, const std::string& leaf) {
  return "identifier \"" + identifier +
         "\" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
         "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"" +
         team + "\" and certificate leaf = H\"" + leaf + "\"";
}

std::string upperHex(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class NotarizationTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  std::string home() const { return rowHome_.empty() ? mac_.home() : rowHome_; }
  platform::sim::SimCodeSigning signing() const { return platform::sim::SimCodeSigning(platform::sim::SimHome(home())); }
  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.push_back("--home");
    words.push_back(home());
    return platform::sim::runCommand(words);
  }
  int notarize(const ReleaseBundle& bundle) const { return sim({"bundle", "notarize", bundle.path().string()}).exit; }
  testing::ProgramRun stapler(const ReleaseBundle& bundle) const {
    return testing::runMacTool(home(), "/usr/bin/xcrun",
                               {"stapler", "validate", QString::fromStdString(bundle.path().string())});
  }
  testing::ProgramRun assess(const ReleaseBundle& bundle) const {
    return testing::runMacTool(home(), "/usr/sbin/spctl",
                               {"--assess", "--type", "execute", QString::fromStdString(bundle.path().string())});
  }
  testing::ProgramRun lipo(const std::string& file) const {
    return testing::runMacTool(home(), "/usr/bin/lipo", {"-archs", QString::fromStdString(file)});
  }
  // The stapler's and the assessment's exit statuses.
  std::pair<int, int> verdicts(const ReleaseBundle& bundle) const {
    return {stapler(bundle).exit, assess(bundle).exit};
  }

  testing::SimulatedMac mac_;
  QTemporaryDir folder_;
  std::string rowHome_;  // a row's own Mac, when a table gives each row one
};

TEST_F(NotarizationTest, ANotarizedReleaseBundlePassesStaplerAssessmentAndArchitectures) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_TRUE(bundle.sign(home(), {"--anchor", "test-maker"}, {"--arch", "arm64"}));
  ASSERT_EQ(notarize(bundle), 0);
  EXPECT_EQ(stapler(bundle).exit, 0);
  const auto assessed = assess(bundle);
  EXPECT_EQ(assessed.exit, 0);
  EXPECT_EQ(assessed.out + assessed.err, "");
  for (const auto& role : releaseRoles()) {
    const auto archs = lipo(bundle.executable(role));
    EXPECT_EQ(archs.exit, 0) << role.identifier;
    EXPECT_EQ(archs.out, "arm64\n") << role.identifier;
  }
  EXPECT_TRUE(signing().staticInfo(bundle.path().string())->stapled);
}

TEST_F(NotarizationTest, WhatTheStaplerAndTheAssessmentRefuse) {
  struct Row {
    const char* name;
    std::vector<std::string> how;
    std::function<void(const NotarizationTest&, const ReleaseBundle&)> after;
    std::pair<int, int> expected;  // stapler, assessment
  };
  const std::vector<Row> rows = {
      {"signed, not notarized", {"--anchor", "test-maker"}, nullptr, {65, 3}},
      {"an untrusted key",
       {"--untrusted-key", "other"},
       [](const NotarizationTest& t, const ReleaseBundle& b) { EXPECT_EQ(t.notarize(b), 1); },
       {65, 3}},
      {"an anchor that issues no developer certificates",
       {"--anchor", "test-maker"},
       [](const NotarizationTest& t, const ReleaseBundle& b) {
         ASSERT_EQ(t.sim({"bundle", "trust", "test-maker", "developer-id", "off"}).exit, 0);
         ASSERT_EQ(t.notarize(b), 0);
       },
       {0, 3}},
      {"tampered after notarizing",
       {"--anchor", "test-maker"},
       [](const NotarizationTest& t, const ReleaseBundle& b) {
         ASSERT_EQ(t.notarize(b), 0);
         ASSERT_EQ(t.sim({"bundle", "tamper", b.path().string()}).exit, 0);
         // Tampered code is not notarized again.
         EXPECT_EQ(t.notarize(b), 1);
       },
       {65, 3}},
      {"stapled set by hand",
       {"--anchor", "test-maker"},
       [](const NotarizationTest&, const ReleaseBundle& b) {
         const auto file = b.path() / "Contents/_CodeSignature/sim-signature.json";
         std::ifstream in(file);
         std::stringstream text;
         text << in.rdbuf();
         std::string edited = text.str();
         const auto at = edited.find("\"stapled\":false");
         ASSERT_NE(at, std::string::npos);
         edited.replace(at, 15, "\"stapled\":true ");
         std::ofstream(file, std::ios::trunc) << edited;
       },
       {65, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has a Mac of its own, so that anchors changed by one row stay there.
    testing::SimulatedMac mac;
    ASSERT_TRUE(mac.initialized());
    rowHome_ = mac.home();
    QTemporaryDir folder;
    const ReleaseBundle bundle(folder.path().toStdString());
    ASSERT_TRUE(bundle.sign(home(), row.how, {"--arch", "arm64"}));
    if (row.after) row.after(*this, bundle);
    EXPECT_EQ(verdicts(bundle), row.expected);
    const auto assessed = assess(bundle);
    EXPECT_EQ(assessed.err, bundle.path().string() + ": rejected\n");
    rowHome_.clear();
  }
}

TEST_F(NotarizationTest, ArchitecturesComeFromTheSignatureElseTheImage) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_TRUE(bundle.signRole(home(), releaseRoles().back(), {"--anchor", "test-maker", "--arch", "x86_64,arm64"}));
  EXPECT_EQ(lipo(bundle.executable(releaseRoles().back())).out, "x86_64 arm64\n");

  const auto own = lipo("/proc/self/exe");
#if defined(__x86_64__)
  EXPECT_EQ(own.out, "x86_64\n");
#elif defined(__aarch64__)
  EXPECT_EQ(own.out, "arm64\n");
#endif
  EXPECT_EQ(own.exit, 0);
  const auto text = lipo((bundle.path() / "Contents/Info.plist").string());
  EXPECT_EQ(text.exit, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1);

  const auto other = testing::runMacTool(home(), "/usr/bin/xcrun", {"notarytool", "x"});
  EXPECT_EQ(other.exit, 72);
}

TEST_F(NotarizationTest, RequirementsAgainstSignedRoles) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_TRUE(bundle.sign(home(), {"--anchor", "test-maker"}));
  QTemporaryDir otherFolder;
  const ReleaseBundle otherTeam(otherFolder.path().toStdString());
  ASSERT_TRUE(otherTeam.sign(home(), {"--anchor", "other-maker"}, {"--team", "ABCDE12345"}));
  auto signing = this->signing();
  const auto& helper = releaseRoles().front();
  const std::string path = bundle.role(helper);
  const auto info = signing.staticInfo(path);
  ASSERT_TRUE(info);
  const std::string leaf = upperHex(Hexadecimal::encode(platform::crypto::sha1(info->leafCertificate)));
  const auto verdict = [&](const std::string& target, const std::string& text) {
    const auto requirement = CodeSigning::requirement(text);
    if (!requirement) return std::string(platform::signingFailureName(requirement.error().failure));
    const auto valid = signing.validate(target, *requirement, {true, true, true});
    return valid ? std::string("valid") : std::string(platform::signingFailureName(valid.error().failure));
  };

  std::string offLeaf = leaf;
  offLeaf[5] = offLeaf[5] == 'A' ? 'B' : 'A';
  struct Row {
    const char* name;
    std::string target;
    std::string text;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"the validity requirement", path, validityRequirement(helper.identifier, "K7W2P9X4QZ", leaf), "valid"},
      {"in lower case", path, validityRequirement(helper.identifier, "K7W2P9X4QZ", Hexadecimal::encode(platform::crypto::sha1(info->leafCertificate))), "valid"},
      {"an identifier one off", path, validityRequirement(helper.identifier + "x", "K7W2P9X4QZ", leaf),
       "requirement not met"},
      {"a team one off", path, validityRequirement(helper.identifier, "K7W2P9X4QY", leaf), "requirement not met"},
      {"a leaf one off", path, validityRequirement(helper.identifier, "K7W2P9X4QZ", offLeaf), "requirement not met"},
      {"the designated requirement", path, info->designatedRequirement, "valid"},
      {"the designated requirement of another identifier", bundle.role(releaseRoles()[1]), info->designatedRequirement,
       "requirement not met"},
      {"the designated requirement of another team", otherTeam.role(helper), info->designatedRequirement,
       "requirement not met"},
      {"a cdhash clause", path, "cdhash H\"" + leaf + "\"", "not understood"},
      {"an info clause", path, "info[CFBundleVersion] = \"1\"", "not understood"},
      {"an entitlement clause", path, "entitlement[\"x\"] exists", "not understood"},
      {"another field", path, "certificate leaf[field.1.2.3] exists", "not understood"},
      {"an unbalanced parenthesis", path, "(anchor apple generic", "not understood"},
      {"a closing parenthesis too many", path, "anchor apple generic)", "not understood"},
      {"a trailing or", path, "anchor apple generic or", "not understood"},
      {"a leading and", path, "and anchor apple generic", "not understood"},
      {"an unterminated comment", path, "anchor apple generic /* exists", "not understood"},
      {"an unterminated text", path, "identifier \"com.vesk", "not understood"},
      {"seventeen levels", path, std::string(17, '(') + "anchor apple generic" + std::string(17, ')'), "not understood"},
      {"sixteen levels", path, std::string(16, '(') + "anchor apple generic" + std::string(16, ')'), "valid"},
      {"too long", path, "anchor apple generic" + std::string(4096, ' '), "not understood"},
      {"the never met store field", path, "certificate leaf[field.1.2.840.113635.100.6.1.9]", "requirement not met"},
  };
  for (const auto& row : rows) EXPECT_EQ(verdict(row.target, row.text), row.expected) << row.name;

  // Without its parentheses the designated requirement groups "and" first:
  // (generic and identifier and store field) or (developer fields and team),
  // which code of another identifier meets.
  std::string flat = info->designatedRequirement;
  flat.erase(std::remove(flat.begin(), flat.end(), '('), flat.end());
  flat.erase(std::remove(flat.begin(), flat.end(), ')'), flat.end());
  EXPECT_EQ(verdict(bundle.role(releaseRoles()[1]), info->designatedRequirement), "requirement not met");
  EXPECT_EQ(verdict(bundle.role(releaseRoles()[1]), flat), "valid");

  ASSERT_EQ(sim({"bundle", "trust", "test-maker", "developer-id", "off"}).exit, 0);
  EXPECT_EQ(verdict(path, info->designatedRequirement), "requirement not met");
  ASSERT_EQ(sim({"bundle", "trust", "test-maker", "developer-id", "on"}).exit, 0);
  ASSERT_EQ(sim({"bundle", "trust", "test-maker", "apple-generic", "off"}).exit, 0);
  EXPECT_EQ(verdict(path, validityRequirement(helper.identifier, "K7W2P9X4QZ", leaf)), "requirement not met");
  ASSERT_EQ(sim({"bundle", "trust", "test-maker", "apple-generic", "on"}).exit, 0);

  // A broken nested bundle counts only when nested code is checked.
  ASSERT_EQ(sim({"bundle", "tamper", bundle.executable(helper)}).exit, 0);
  ASSERT_TRUE(bundle.signRole(home(), releaseRoles().back(), {"--anchor", "test-maker"}));
  const auto main = CodeSigning::requirement(signing.staticInfo(bundle.path().string())->designatedRequirement);
  ASSERT_TRUE(main);
  EXPECT_EQ(signing.validate(bundle.path().string(), *main, {true, true, true}).error().failure,
            SigningFailure::invalid);
  EXPECT_TRUE(signing.validate(bundle.path().string(), *main, {true, false, true}));
  EXPECT_EQ(verdict(path, info->designatedRequirement), "invalid");

  ASSERT_EQ(sim({"fault", "add", "api:codeSigning.validate", "--status", "-67030", "--count", "1"}).exit, 0);
  EXPECT_FALSE(signing.validate(bundle.path().string(), *main, {true, false, true}));
}

TEST_F(NotarizationTest, TheAssessmentCanHangAndPrintGivenBytes) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_EQ(sim({"fault", "add", "program:spctl", "--stdout-base64", "gA==", "--exit", "0", "--count", "1"}).exit, 0);
  const auto printed = assess(bundle);
  EXPECT_EQ(printed.exit, 0);
  EXPECT_EQ(printed.out, std::string("\x80"));

  ASSERT_EQ(sim({"fault", "add", "program:spctl", "--hang", "--count", "1"}).exit, 0);
  EXPECT_TRUE(testing::hangsUntilSignalled(
      home(), "/usr/sbin/spctl", {"--assess", "--type", "execute", QString::fromStdString(bundle.path().string())},
      "spctl"));
}

}  // namespace
}  // namespace tw
