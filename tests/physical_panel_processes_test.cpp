#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/agent/physical_panel_trusted_parent.hpp"
#include "remote/agent/testing_physical_panel_desk.hpp"
#include "tests/consent_peer.hpp"
#include "tests/counting_signing.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
namespace provider = RemotePhysicalPanelProvider;

constexpr char kPanelParentIdentifier[] = "com.vesk.Quorvane.background";

// Background agent bundles whose program is `tw_panel_parent`, signed at
// test time on a simulated Mac.
class PanelParentTrust : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  // A bundle "<name>/Tarnwick Background.app" holding the program; signed
  // with `how` unless it is empty.
  fs::path bundle(const std::string& name, const std::vector<std::string>& how) const {
    const fs::path path = fs::path(folder_.path().toStdString()) / name / "Tarnwick Background.app";
    makeFixtureBundle(path, kPanelParentIdentifier, buildDirectory() / "tw_panel_parent", "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>");
    if (!how.empty()) {
      std::vector<std::string> words = {"bundle", "sign", path.string(), "--identifier", kPanelParentIdentifier,
                                        "--home", mac_.home()};
      words.insert(words.end(), how.begin(), how.end());
      EXPECT_EQ(platform::sim::runCommand(words).exit, 0) << name;
    }
    return path;
  }
  static std::string program(const fs::path& bundle) {
    return (bundle / "Contents/MacOS/Tarnwick Background").string();
  }

  // What the child says of its parent, `parent` run with `arguments` on the Mac.
  std::string verdict(const std::string& parent, const QStringList& arguments) const {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(parent), arguments);
    if (!process.waitForFinished(30'000)) return "no answer";
    return process.readAllStandardOutput().trimmed().toStdString();
  }
  std::string verdictOf(const fs::path& parent, const fs::path& child) const {
    return verdict(program(parent), {"parent", QString::fromStdString(program(child))});
  }

  SimulatedMac mac_;
  QTemporaryDir folder_;
};

TEST_F(PanelParentTrust, OnlyACopyOfTheSameSignedProgramIsATrustedParent) {
  const auto trusted = bundle("a", {"--anchor", "test-maker"});
  EXPECT_EQ(verdict(program(trusted), {"parent"}), "trusted");

  struct Row {
    const char* name;
    std::vector<std::string> parentSigning;  // empty: unsigned
  };
  const std::vector<Row> rows = {
      {"an unsigned copy of the bundle", {}},
      {"another anchor, another leaf", {"--anchor", "second-maker"}},
      {"another team", {"--anchor", "test-maker", "--team", "Q9Z8Y7X6W5"}},
  };
  for (const Row& row : rows) {
    const auto parent = bundle(row.name, row.parentSigning);
    EXPECT_EQ(verdictOf(parent, trusted), "untrusted") << row.name;
  }
  EXPECT_EQ(verdict("/bin/sh", {"-c", "\"$0\" child; exit 0", QString::fromStdString(program(trusted))}),
            "untrusted")
      << "a shell";
  // A child whose own signature does not hold trusts nobody.
  const auto unsigned_ = bundle("unsigned child", {});
  EXPECT_EQ(verdictOf(trusted, unsigned_), "untrusted") << "an unsigned child";

  // A second bundle signed the same way is trusted until its files change.
  const auto twin = bundle("twin", {"--anchor", "test-maker"});
  EXPECT_EQ(verdictOf(twin, trusted), "trusted");
  ASSERT_EQ(platform::sim::runCommand({"bundle", "tamper", (twin / "Contents/Info.plist").string(), "--home",
                                       mac_.home()})
                .exit,
            0);
  EXPECT_EQ(verdictOf(twin, trusted), "untrusted") << "changed after signing";
}

TEST_F(PanelParentTrust, EarlyProcessesAndOnesThatEndDuringTheCheckAreNeverTrusted) {
  const auto signedBundle = bundle("a", {"--anchor", "test-maker"});
  for (const int32_t pid : {0, 1, -5}) {
    CountingSigning signing(mac_.home());
    EXPECT_FALSE(provider::trustedParent(pid, program(signedBundle), signing)) << pid;
    EXPECT_EQ(signing.calls, 0) << pid;
  }
  EXPECT_FALSE(provider::trustedParent(0));
  EXPECT_FALSE(provider::trustedParent(1));

  QProcess waiting;
  waiting.start(QString::fromStdString(program(signedBundle)), {"wait"});
  ASSERT_TRUE(waiting.waitForReadyRead(30'000));
  const auto pid = static_cast<int32_t>(waiting.processId());
  CountingSigning signing(mac_.home());
  EXPECT_TRUE(provider::trustedParent(pid, program(signedBundle), signing)) << "as seen from its own program";

  // It ends after it was pinned and its program read, before the check is over.
  signing.beforeValidate = [&] {
    waiting.closeWriteChannel();
    waiting.waitForFinished(30'000);
  };
  EXPECT_FALSE(provider::trustedParent(pid, program(signedBundle), signing));
}

using PanelQualificationConsent = PhysicalPanelDeskTest;

TEST_F(PanelQualificationConsent, AQualificationHoldsOnlyWhileAnotherProcessRunsTheLocalConsent) {
  writeQualification(qualification());
  auto asked = request();
  asked.qualification = true;

  ConsentPeer peer("consent", directory_.string());
  ASSERT_EQ(peer.answer(), "held");
  const auto profile = provider::qualificationProfile(asked, environment());
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, this->profile());
  EXPECT_TRUE(provider::requireLocalProfile(asked, environment()));

  peer.release();
  EXPECT_EQ(provider::qualificationProfile(asked, environment()).error(),
            PhysicalPanelError(PhysicalPanelFailure::cancelled()))
      << "the lock is free";
}

}  // namespace
}  // namespace tw::testing
