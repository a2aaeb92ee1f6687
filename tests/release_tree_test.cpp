// The build's installation tree in the release shape: the layout the update
// checks hold every bundle to, the maker's pinned leaf, and the helper as a
// bundle of its own, started through the link at its old bare path.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/hexadecimal.hpp"
#include "base/json_coding.hpp"
#include "links/signing_team.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/runtime/crypto/ed25519.hpp"
#include "platform/runtime/crypto/sha1.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/security/bundle_signing.hpp"
#include "platform/sim/security/code_signature_file.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "tests/release_bundle.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"
#include "update/public_update_verification.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Verification = PublicUpdateVerification;

constexpr const char* kHelperID = "com.vesk.Quorvane.helper";

fs::path installed() { return buildDirectory() / "Tarnwick.app"; }

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<Verification::Role> currentRoles() { return Verification::selectedRoles(Verification::policy).value(); }

// The SHA-1 of a leaf certificate as the pin spells it.
std::string leafPinOf(std::string_view certificate) {
  std::string hex = Hexadecimal::encode(platform::crypto::sha1(certificate));
  std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
  return hex;
}

TEST(ReleaseTree, TheInstalledTreeHasTheFixedEntriesAndPassesTheInventory) {
  ASSERT_TRUE(fs::exists(installed() / "Contents/MacOS/Tarnwick")) << "build with scripts/build";
  EXPECT_EQ(namesIn(installed() / "Contents/Helpers"),
            (std::set<std::string>{"Tarnwick Helper.app", "Tarnwick Helper", "QuorvaneHelper", "Tarnwick Updater.app",
                                   "Tarnwick Updater"}));
  EXPECT_EQ(namesIn(installed() / "Contents/Library/LoginItems"),
            (std::set<std::string>{"Tarnwick Background.app", "Tarnwick Login.app", "Tarnwick Local MCP Bridge.app"}));
  // Programs built with the sanitizers outgrow the bytes a release may hold.
  if (!kSanitized) EXPECT_TRUE(Verification::inventory(installed(), currentRoles()));

  // The profile of a role that carries one: the same bytes from the team
  // and identifier alone, in exactly those roles.
  for (const auto& role : Verification::roles()) {
    const fs::path profile = (role.path.empty() ? installed() : installed() / role.path) / "Contents/embedded.provisionprofile";
    EXPECT_EQ(fs::exists(profile), role.profile) << role.id;
    if (role.profile) {
      EXPECT_NE(fileContents(profile).find(std::string(signingTeam()) + "." + role.id + "<"), std::string::npos);
    }
  }
}

class ReleaseTreeOnMac : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  std::string home() const { return mac_.home(); }
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }

  // The leaf pin of the main bundle's signature in `bundle`.
  std::string signedLeaf(const ReleaseBundle& bundle) const {
    platform::sim::SimCodeSigning signing{platform::sim::SimHome(home())};
    const auto info = signing.staticInfo(bundle.path().string());
    if (!info) return "";
    return leafPinOf(std::string(info->leafCertificate.begin(), info->leafCertificate.end()));
  }

  SimulatedMac mac_;
  QTemporaryDir dir_;
};

// The build pins the leaf of RFC 8032's second test key under its team, the
// leaf that signing with that key gives; a key made at random gives another.
TEST_F(ReleaseTreeOnMac, TheDefaultLeafIsTheMakersTestKeyUnderTheTeam) {
  const std::string raw = fileContents(sourceDirectory() / "tests/maker.key");
  ASSERT_EQ(raw.size(), 32u);
  const auto key = platform::crypto::Ed25519PrivateKey::fromRaw(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  ASSERT_TRUE(key);
  const auto publicKey = key->publicRaw();
  EXPECT_EQ(Hexadecimal::encode(publicKey), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string team(signingTeam());
  EXPECT_EQ(Verification::team(), team);
  EXPECT_EQ(Verification::leaf(), leafPinOf(platform::sim::leafCertificateFor(publicKey, team)));
  EXPECT_EQ(Verification::signer(), (SignerIdentity{team, std::string(Verification::leaf())}));

  fs::create_directories(folder() / "maker");
  fs::create_directories(folder() / "other");
  const ReleaseBundle maker(folder() / "maker");
  ASSERT_TRUE(maker.sign(home()));
  EXPECT_EQ(signedLeaf(maker), Verification::leaf());
  // The Mac trusts the key from its first use, and a second use is the same anchor.
  platform::sim::SimCodeSigning signing{platform::sim::SimHome(home())};
  EXPECT_TRUE(signing.check(maker.path().string(), {true}));
  ASSERT_TRUE(maker.signRole(home(), releaseRoles().back(), ReleaseBundle::makerKey()));
  EXPECT_EQ(platform::sim::trustAnchors(platform::sim::SimHome(home())).size(), 1u);
  // Signed, the tree still has the release layout.
  if (!kSanitized) EXPECT_TRUE(Verification::inventory(maker.path(), currentRoles()));

  // The helper is signed as its own bundle: its bare path is a link now,
  // which signing as a nested executable refuses, as it does a key file
  // that holds no key.
  EXPECT_FALSE(maker.signRole(home(), releaseRoles().back(), ReleaseBundle::makerKey(),
                              {"--nested", "Contents/Helpers/Tarnwick Helper=com.vesk.Quorvane.helper"}));
  const fs::path short_ = folder() / "short.key";
  std::ofstream(short_) << std::string(31, 'k');
  EXPECT_FALSE(maker.signRole(home(), releaseRoles().back(), {"--key-file", short_.string()}));

  const ReleaseBundle other(folder() / "other");
  ASSERT_TRUE(other.sign(home(), {"--anchor", "random-maker"}));
  EXPECT_NE(signedLeaf(other), Verification::leaf());
  EXPECT_EQ(signedLeaf(other).size(), 40u);
}

// The helper makes a lasting identity for a Mac without a hardware UUID and
// keeps it in its own defaults suite: the next start reports the same one.
TEST_F(ReleaseTreeOnMac, TheInstalledHelperKeepsTheMachineIdentityItMakes) {
  ASSERT_EQ(platform::sim::runCommand({"mac", "set", "platform-uuid", "none", "--home", home()}).exit, 0);
  const auto device = [&] {
    const auto run = runBuilt("Tarnwick.app/Contents/Helpers/Tarnwick Helper", {}, home(),
                              R"({"operation":"displaySettings","protocolVersion":2})");
    const auto reply = json::Json::parse(run.out, nullptr, false);
    if (!reply.is_object() || !reply.value("ok", false) || reply["settings"].empty()) return run.out + run.err;
    const std::string screen = reply["settings"][0]["screenID"];
    return screen.substr(0, screen.find('/'));
  };
  const std::string first = device();
  EXPECT_EQ(first.size(), 36u) << first;
  EXPECT_NE(first, mac_.deviceID());
  EXPECT_EQ(device(), first);
  // Kept in the helper's own defaults suite, named by its bundle.
  const ScopedHome scoped(home());
  EXPECT_EQ(platform::UserDefaults::suite(kHelperID)->object("machineIdentity"), (json::Json{{"string", first}}));
}

// A running helper counts as its own bundle, never as the application: with
// only a resident helper of the tree running, opening the tree starts it.
TEST(ReleaseTree, ARunningHelperIsNoRunningApplication) {
  const QTemporaryDir mac;
  const std::string home = mac.path().toStdString();
  const fs::path applications = fs::path(home) / "Applications";
  const fs::path root = applications / "Tarnwick.app";
  fs::create_directories(applications);
  fs::copy(installed(), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The application itself only needs to start and end here.
  fs::copy_file("/usr/bin/true", root / "Contents/MacOS/Tarnwick", fs::copy_options::overwrite_existing);
  ASSERT_EQ(platform::sim::runCommand({"mac", "init", "--quiet", "--home", home, "--applications", applications.string()})
                .exit,
            0);
  const ScopedHome scoped(home);

  QProcess helper;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home));
  helper.setProcessEnvironment(environment);
  helper.start(QString::fromStdString((root / "Contents/Helpers/Tarnwick Helper").string()), {"--serve-reads"});
  ASSERT_TRUE(helper.waitForStarted(10'000));
  const auto helperListed = [&] {
    for (const auto& application : platform::Workspace::runningApplications()) {
      if (application.pid == static_cast<pid_t>(helper.processId())) return application;
    }
    return platform::RunningApplication{};
  };
  ASSERT_TRUE(spinUntil([&] { return helperListed().pid != 0; }));
  const auto listed = helperListed();
  EXPECT_EQ(listed.bundleIdentifier, std::optional<std::string>(kHelperID));
  EXPECT_EQ(fs::path(listed.bundleURL).filename(), "Tarnwick Helper.app");

  const auto opened = runMacTool(home, "/usr/bin/open", {"-g", QString::fromStdString(root.string())});
  EXPECT_EQ(opened.exit, 0) << opened.err;
  const auto records = platform::sim::readRecords(platform::sim::SimHome(home), "launches.jsonl");
  ASSERT_TRUE(records && !records->empty());
  EXPECT_EQ(records->back()["result"], "launched") << records->back().dump();

  helper.closeWriteChannel();
  helper.terminate();
  helper.waitForFinished(30'000);
  removeRunFolder(home);
}

}  // namespace
}  // namespace tw::testing
