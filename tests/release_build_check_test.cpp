// The whole-bundle and candidate checks of the self-update against
// maker-signed copies of the build's installation tree on a simulated Mac.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "tests/hanging_tool_clock.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "update/public_update_verification.hpp"
#include "update/testing_public_update_failure.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using platform::PropertyListValue;
using Verification = PublicUpdateVerification;

// The anchor the Mac makes for tests/maker.key on its first use: "key-" and
// the first eight bytes of its public key.
constexpr char kMakerAnchor[] = "key-3d4017c3e843895a";

// Changes the information dictionary of `bundle` in place.
void editInfo(const fs::path& bundle, const std::function<void(PropertyListValue&)>& edit) {
  auto info = platform::decodePropertyList(fileContents(bundle / "Contents/Info.plist")).value();
  edit(info);
  std::ofstream(bundle / "Contents/Info.plist", std::ios::trunc) << platform::encodeXmlPropertyList(info).value();
}

// How one role is signed: the words after the maker's key and the
// entitlements, as the maker's, for a row to change.
using Signing = std::function<void(const ReleaseRole&, std::vector<std::string>& how, PropertyListValue& entitlements)>;

class ReleaseBuildCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    // Sanitized programs outgrow the bytes a release bundle may hold.
    if (kSanitized) GTEST_SKIP() << "the installed tree of a sanitized build is no release";
    context_.signing = &signing_;
  }

  std::string home() const { return mac_.home(); }
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.push_back("--home");
    words.push_back(home());
    return platform::sim::runCommand(words);
  }

  // Signs `role` of `bundle` as the maker, changed by `signing`.
  bool signRole(const ReleaseBundle& bundle, const ReleaseRole& role, const Signing& signing = {}) {
    std::vector<std::string> how = ReleaseBundle::makerKey();
    PropertyListValue entitlements = makerEntitlements(role);
    if (signing) signing(role, how, entitlements);
    const fs::path file = folder() / ("entitlements-" + std::to_string(++files_) + ".plist");
    std::ofstream(file) << platform::encodeXmlPropertyList(entitlements).value();
    how.push_back("--entitlements");
    how.push_back(file.string());
    return bundle.signRole(home(), role, how);
  }

  // A copy of the installed tree as release `build`, changed by `edit`,
  // then every role it holds signed, the nested ones first.
  std::unique_ptr<ReleaseBundle> release(const std::string& build = "1200",
                                         const std::function<void(const ReleaseBundle&)>& edit = {},
                                         const Signing& signing = {}) {
    const fs::path place = folder() / ("release-" + std::to_string(++releases_));
    fs::create_directories(place);
    auto bundle = std::make_unique<ReleaseBundle>(place, build);
    if (edit) edit(*bundle);
    for (const auto& role : releaseRoles()) {
      if (!fs::exists(bundle->role(role))) continue;
      EXPECT_TRUE(signRole(*bundle, role, signing)) << role.identifier;
    }
    return bundle;
  }

  // An older build's shape: no update stager, no source revision, no
  // release description, on the legacy policy.
  static void makeLegacy(const ReleaseBundle& bundle) {
    fs::remove_all(bundle.path() / "Contents/Helpers/Tarnwick Updater.app");
    fs::remove(bundle.path() / "Contents/Helpers/Tarnwick Updater");
    fs::remove(bundle.path() / "Contents/Resources/PublicUpdates.json");
    editInfo(bundle.path(), [](PropertyListValue& info) {
      info.erase("QuorvaneSourceRevision");
      info["QuorvaneSigningPolicy"] = std::string(Verification::legacyPolicy);
    });
  }

  void notarize(const ReleaseBundle& bundle) const {
    EXPECT_EQ(sim({"bundle", "notarize", bundle.path().string()}).exit, 0);
  }

  PublicUpdateResult<void> check(const ReleaseBundle& bundle, std::string_view policy = Verification::policy) const {
    return Verification::bundle(bundle.path(), policy, context_);
  }

  SimulatedMac mac_;
  ScopedHome scopedHome_{mac_.home()};  // the tools the checks run are this Mac's
  platform::sim::SimCodeSigning signing_{platform::sim::SimHome(mac_.home())};
  VerificationContext context_;
  QTemporaryDir dir_;
  int releases_ = 0;
  int files_ = 0;
};

TEST_F(ReleaseBuildCheck, AMakerSignedReleasePassesAndNothingOnDiskChanges) {
  const auto current = release();
  const auto before = treeSnapshot(current->path());
  EXPECT_TRUE(check(*current));
  EXPECT_EQ(treeSnapshot(current->path()), before);
  // It holds the update stager, which an older build's shape has not.
  EXPECT_TRUE(failsWith(check(*current, Verification::legacyPolicy), PublicUpdateError::verification));
  EXPECT_TRUE(failsWith(check(*current, "xcode-cloud-developer-id-v4"), PublicUpdateError::verification));

  const auto legacy = release("1200", makeLegacy);
  EXPECT_TRUE(check(*legacy, Verification::legacyPolicy));
  EXPECT_TRUE(failsWith(check(*legacy), PublicUpdateError::verification));
}

TEST_F(ReleaseBuildCheck, WhatTheBundleCheckRefuses) {
  const auto onRole = [](const std::string& identifier, std::function<void(std::vector<std::string>&,
                                                                           PropertyListValue&)> change) -> Signing {
    return [identifier, change](const ReleaseRole& role, std::vector<std::string>& how, PropertyListValue& entitled) {
      if (role.identifier == identifier) change(how, entitled);
    };
  };
  const auto mainInfo = [](std::function<void(PropertyListValue&)> change) {
    return [change](const ReleaseBundle& bundle) { editInfo(bundle.path(), change); };
  };
  const auto description = [](const std::string& text) {
    return [text](const ReleaseBundle& bundle) {
      std::ofstream(bundle.path() / "Contents/Resources/PublicUpdates.json", std::ios::trunc) << text;
    };
  };
  const std::string origin = PublicUpdateRelease::origin();
  struct Row {
    const char* name;
    std::function<void(const ReleaseBundle&)> edit;
    Signing signing;
    std::function<void()> after;
  };
  const std::vector<Row> rows = {
      {"no build variant", mainInfo([](PropertyListValue& info) { info.erase("QuorvaneBuildVariant"); }), {}, {}},
      {"a source revision in upper case",
       mainInfo([](PropertyListValue& info) {
         std::string revision = info["QuorvaneSourceRevision"];
         for (char& c : revision) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         info["QuorvaneSourceRevision"] = revision;
       }),
       {},
       {}},
      {"a release description with a member more",
       description(R"({"schema":1,"origin":")" + origin +
                   R"(","signingPolicy":"xcode-cloud-developer-id-v3","archiveRoot":"Tarnwick.app",)"
                   R"("architecture":"arm64","maximumSize":26214400,"channel":"beta"})"),
       {},
       {}},
      {"a larger maximum size",
       description(R"({"schema":1,"origin":")" + origin +
                   R"(","signingPolicy":"xcode-cloud-developer-id-v3","archiveRoot":"Tarnwick.app",)"
                   R"("architecture":"arm64","maximumSize":26214401})"),
       {},
       {}},
      {"a role signed by another team",
       {},
       onRole("com.vesk.Quorvane.helper",
              [](std::vector<std::string>& how, PropertyListValue&) {
                how = {"--anchor", "other-team", "--team", "ABCDE12345"};
              }),
       {}},
      {"a role signed with another leaf of the team",
       {},
       onRole("com.vesk.Quorvane.background",
              [](std::vector<std::string>& how, PropertyListValue&) { how = {"--anchor", "other-leaf"}; }),
       {}},
      {"an entitlement more",
       {},
       onRole("com.vesk.Quorvane.helper",
              [](std::vector<std::string>&, PropertyListValue& entitled) {
                entitled["com.apple.security.get-task-allow"] = true;
              }),
       {}},
      {"any entitlement on the login launcher",
       {},
       onRole("com.vesk.Quorvane.login",
              [](std::vector<std::string>&, PropertyListValue& entitled) {
                entitled["com.apple.security.app-sandbox"] = true;
              }),
       {}},
      {"a universal executable",
       {},
       onRole("com.vesk.Quorvane.local-mcp-bridge",
              [](std::vector<std::string>& how, PropertyListValue&) {
                how.insert(how.end(), {"--arch", "x86_64,arm64"});
              }),
       {}},
      {"the bridge named by its executable",
       [](const ReleaseBundle& bundle) {
         editInfo(bundle.role(releaseRoles()[3]),
                  [](PropertyListValue& info) { info["CFBundleName"] = "QuorvaneLocalMCPBridge"; });
       },
       {},
       {}},
      {"a role of another build",
       [](const ReleaseBundle& bundle) {
         editInfo(bundle.role(releaseRoles()[1]), [](PropertyListValue& info) { info["CFBundleVersion"] = "1201"; });
       },
       {},
       {}},
      // The very line expected, twice: no second requirement is ignored.
      {"a second designated requirement printed",
       {},
       {},
       [this] {
         const std::string line = "designated => " + Verification::requirement("com.vesk.Quorvane.helper") + "\n";
         ASSERT_EQ(
             sim({"fault", "add", "program:codesign", "--arg-prefix", "-dr", "--stdout", line, "--append", "--count", "1"})
                 .exit,
             0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bundle = release("1200", row.edit, row.signing);
    if (row.after) row.after();
    EXPECT_TRUE(failsWith(check(*bundle), PublicUpdateError::verification));
    sim({"fault", "clear"});
  }
}

// Trust is read afresh on every check: an anchor taken away fails the
// bundle, and the same bundle passes once the anchor is back.
TEST_F(ReleaseBuildCheck, NoVerdictOutlivesTheTrustItRestsOn) {
  const auto bundle = release();
  ASSERT_TRUE(check(*bundle));
  const fs::path trust = fs::path(home()) / ".tarnwick-sim/trust.json";
  const std::string saved = fileContents(trust);
  ASSERT_FALSE(saved.empty());
  ASSERT_EQ(sim({"bundle", "trust", kMakerAnchor, "remove"}).exit, 0);
  EXPECT_TRUE(failsWith(check(*bundle), PublicUpdateError::verification));
  // Signing again with the key does not trust it again.
  signRole(*bundle, releaseRoles().back());
  EXPECT_TRUE(failsWith(check(*bundle), PublicUpdateError::verification));
  std::ofstream(trust, std::ios::trunc) << saved;
  EXPECT_TRUE(check(*bundle));
}

// A tool that hangs past its 30 s is the runner's failure, passed on as it is.
TEST_F(ReleaseBuildCheck, AHangingToolIsTheRunnersFailure) {
  const auto bundle = release();
  ASSERT_EQ(sim({"fault", "add", "program:lipo", "--hang", "--count", "1"}).exit, 0);
  HangingToolClock clock("lipo", std::chrono::seconds(31));
  context_.clock = &clock;
  EXPECT_TRUE(failsWith(check(*bundle), PublicUpdateError::installation));
  EXPECT_EQ(clock.moves(), 1);
}

TEST_F(ReleaseBuildCheck, TheCandidateCheck) {
  const auto current = release("1200");
  const auto staged = release("1300");
  notarize(*staged);
  const auto info = Verification::info(current->path()).value();
  const std::string version = info["CFBundleShortVersionString"];
  const std::string minimum = info["LSMinimumSystemVersion"];
  const auto candidate = [&](const ReleaseBundle& bundle, const ReleaseBundle& running, int64_t build,
                             std::optional<std::string> expectedVersion, std::optional<std::string> expectedMinimum,
                             bool bootstrap = false) {
    return Verification::candidate(bundle.path(), running.path(), build, expectedVersion, expectedMinimum, bootstrap,
                                   context_);
  };

  const auto stagedBefore = treeSnapshot(staged->path());
  const auto currentBefore = treeSnapshot(current->path());
  EXPECT_TRUE(candidate(*staged, *current, 1300, version, minimum));
  EXPECT_EQ(treeSnapshot(staged->path()), stagedBefore);
  EXPECT_EQ(treeSnapshot(current->path()), currentBefore);
  EXPECT_TRUE(candidate(*staged, *current, 1300, std::nullopt, std::nullopt));

  const auto verification = PublicUpdateError::verification;
  EXPECT_TRUE(failsWith(candidate(*staged, *current, 1301, version, minimum), verification));
  EXPECT_TRUE(failsWith(candidate(*staged, *current, 1300, "9.9.9", minimum), verification));
  EXPECT_TRUE(failsWith(candidate(*staged, *current, 1300, version, "99.0"), verification));
  // The running build itself is no update.
  const auto sameBuild = release("1200");
  notarize(*sameBuild);
  EXPECT_TRUE(failsWith(candidate(*sameBuild, *current, 1200, version, minimum), verification));
  // A profile is signed like any file: one byte off is still a whole build,
  // but not the one the running build's profiles belong to.
  const auto otherProfile = release("1300", [](const ReleaseBundle& bundle) {
    const fs::path profile = bundle.path() / "Contents/embedded.provisionprofile";
    std::string bytes = fileContents(profile);
    bytes[bytes.size() - 1] = bytes.back() == '\n' ? ' ' : '\n';
    std::ofstream(profile, std::ios::trunc) << bytes;
  });
  notarize(*otherProfile);
  ASSERT_TRUE(check(*otherProfile));
  EXPECT_TRUE(failsWith(candidate(*otherProfile, *current, 1300, version, minimum), verification));
  // Never notarized: the stapler's refusal (status 65) is the runner's failure.
  const auto unstapled = release("1300");
  EXPECT_TRUE(failsWith(candidate(*unstapled, *current, 1300, version, minimum), PublicUpdateError::installation));

  // A running build on the legacy policy updates itself only when the
  // caller asks for that, and otherwise nothing of the candidate is read.
  const auto legacy = release("1200", makeLegacy);
  std::vector<fs::path> touched;
  context_.touching = [&](const fs::path& path) { touched.push_back(path); };
  EXPECT_TRUE(failsWith(candidate(*staged, *legacy, 1300, version, minimum), verification));
  ASSERT_FALSE(touched.empty());
  for (const auto& path : touched) {
    EXPECT_FALSE(path.string().starts_with(staged->path().string())) << path;
  }
  touched.clear();
  EXPECT_TRUE(candidate(*staged, *legacy, 1300, version, minimum, true));
  EXPECT_FALSE(touched.empty());
  context_.touching = {};

  // An anchor that issues no Developer ID certificates.
  ASSERT_EQ(sim({"bundle", "trust", kMakerAnchor, "developer-id", "off"}).exit, 0);
  EXPECT_FALSE(candidate(*staged, *current, 1300, version, minimum));
}

}  // namespace
}  // namespace tw::testing
