// The public update model over the real parts on a simulated Mac: the
// release client against the test service, the installed stager, the bundle
// checks and the preparation. The applications folder holds a build 41
// signed as the maker and notarized, the service publishes a build 42 made
// the same way, and each build's main executable is the launch recorder, so
// that the launched installer only records how it was started.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/digest_stream.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/stage_release_request.hpp"
#include "tests/test_relay.hpp"
#include "tools/stager/testing_zip_archives.hpp"
#include "update/personal_update_stage.hpp"
#include "update/public_update_model.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Phase = PublicUpdateModel::Phase;

const std::string kInstallationText = "업데이트를 설치하지 못했습니다. 다시 시도해 주세요.";
const std::string kVerificationText = "업데이트의 서명 또는 버전이 올바르지 않습니다.";

// The archive of the tree at `bundle` under its own name, with its folders,
// files and links as they are.
std::vector<ZipFixtureEntry> zipTree(const fs::path& bundle) {
  const fs::path top = bundle.parent_path();
  std::vector<ZipFixtureEntry> entries{zipFolder(bundle.filename().string())};
  for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(top).string();
    const auto status = it->symlink_status();
    const auto mode = static_cast<uint32_t>(status.permissions() & fs::perms::mask);
    if (fs::is_symlink(status)) {
      entries.push_back(zipLink(name, fs::read_symlink(it->path()).string()));
    } else if (fs::is_directory(status)) {
      entries.push_back(zipFolder(name, mode));
    } else {
      entries.push_back(zipFile(name, fileContents(it->path()), mode));
    }
  }
  return entries;
}

std::string sha512Hex(const std::string& bytes) {
  auto digest = platform::crypto::DigestStream::sha512().value();
  (void)digest.update({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return Hexadecimal::encode(digest.finish().value());
}

// The processes whose program is `executable`.
std::vector<pid_t> processesOf(const fs::path& executable) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target);
    if (length > 0 && fs::path(std::string(target, static_cast<size_t>(length))) == executable) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  ::closedir(proc);
  return found;
}

class PublicUpdateInstall : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    // Sanitized programs outgrow the bytes a release bundle may hold.
    if (kSanitized) GTEST_SKIP() << "the installed tree of a sanitized build is no release";
    ASSERT_TRUE(mac_.initialized());
    service_ = std::make_unique<TestRelay>(TestRelay::Certificate::trusted, std::vector<std::string>{releaseHost()});
    ASSERT_TRUE(service_->routeMac(mac_.home()));
    installed_ = build(fs::canonical(applications()), "41", "2.2.0", /*smallRoles=*/false);
    ASSERT_EQ(installed_->path(), PublicUpdateInstallation::target());
    ASSERT_TRUE(PublicUpdateVerification::bundle(installed_->path(), PublicUpdateVerification::policy, context()));
    tree_ = treeSnapshot(installed_->path());
  }
  void TearDown() override {
    model_.reset();
    // A recorder launched as the installer waits for a signal.
    if (installed_ && fs::is_directory(PublicUpdateInstallation::base())) {
      for (const auto& entry : fs::directory_iterator(PublicUpdateInstallation::base())) {
        for (const pid_t pid : processesOf(entry.path() / "installer.app/Contents/MacOS/Tarnwick")) ::kill(pid, SIGTERM);
      }
    }
    EventLoopTest::TearDown();
  }

  fs::path applications() const { return fs::path(applications_.path().toStdString()); }
  fs::path scratch() const { return fs::path(scratch_.path().toStdString()); }
  VerificationContext context() {
    VerificationContext context;
    context.signing = &signing_;
    return context;
  }

  // A change to the entitlements a role is signed with.
  using Entitle = std::function<void(const ReleaseRole&, platform::PropertyListValue&)>;

  // A release-like tree of `number` and `version` in `folder`, signed as the
  // maker (each role with the maker's entitlements, as `entitle` changes
  // them) and notarized unless signed with another key or `notarize` is
  // false. Its roles other than the main program and the stager may be small
  // programs, so that an archive of it stays within a release's size.
  std::unique_ptr<ReleaseBundle> build(const fs::path& folder, const std::string& number, const std::string& version,
                                       bool smallRoles, const std::vector<std::string>& key = ReleaseBundle::makerKey(),
                                       const Entitle& entitle = {}, bool notarize = true) {
    auto bundle = std::make_unique<ReleaseBundle>(folder, number);
    fs::copy_file(buildDirectory() / "tw_launch_recorder", bundle->path() / "Contents/MacOS/Tarnwick",
                  fs::copy_options::overwrite_existing);
    for (const auto& role : releaseRoles()) {
      ReleaseBundle::setInfoText(bundle->role(role), "CFBundleShortVersionString", version);
      if (smallRoles && !role.path.empty()) {
        fs::copy_file("/usr/bin/true", bundle->executable(role), fs::copy_options::overwrite_existing);
      }
    }
    ReleaseBundle::setInfoText(bundle->path(), "LSMinimumSystemVersion", "14.2");
    const fs::path entitlements = scratch() / ("entitlements-" + std::to_string(++builds_));
    fs::create_directories(entitlements);
    for (const auto& role : releaseRoles()) {
      const fs::path file = entitlements / (role.identifier + ".plist");
      auto entitled = makerEntitlements(role);
      if (entitle) entitle(role, entitled);
      std::ofstream(file) << platform::encodeXmlPropertyList(entitled).value();
      EXPECT_TRUE(bundle->signRole(mac_.home(), role, key, {"--entitlements", file.string()}));
    }
    // Only what the maker signed is notarized.
    if (notarize && key == ReleaseBundle::makerKey()) this->notarize(*bundle);
    return bundle;
  }
  void notarize(const ReleaseBundle& bundle) const {
    EXPECT_EQ(platform::sim::runCommand({"bundle", "notarize", bundle.path().string(), "--home", mac_.home()}).exit, 0);
  }

  // Publishes `archive` as build `build` "2.3.0": the release record, and
  // the archive under its address, answered with `reply` when given. Each
  // scripted answer serves one request.
  void publish(const std::string& archive, std::optional<TestRelay::Reply> reply = std::nullopt, int64_t build = 42) {
    const auto release = stageRelease(archive, "");
    const nlohmann::ordered_json document = {
        {"schema", 1},
        {"release",
         {{"version", "2.3.0"},
          {"build", build},
          {"architecture", "arm64"},
          {"minimumSystemVersion", "14.2"},
          {"size", archive.size()},
          {"url", release.request["url"]},
          {"sha256", release.request["sha256"]},
          {"sha512", sha512Hex(archive)}}}};
    // Once for the check, once for the install's look again.
    for (int answer = 0; answer < 2; ++answer) {
      service_->script(releaseHost(), "/v1/updates",
                       TestRelay::Reply{200, {{"Content-Type", "application/json"}}, document.dump()});
    }
    if (!reply) reply = TestRelay::Reply{200, {{"Content-Type", "application/zip"}}, archive};
    service_->script(releaseHost(), release.path, std::move(*reply));
  }
  // A build 42 with small roles, made as `build` makes it.
  std::unique_ptr<ReleaseBundle> candidate(const std::vector<std::string>& key = ReleaseBundle::makerKey(),
                                           const Entitle& entitle = {}, bool notarize = true) {
    const fs::path folder = scratch() / ("candidate-" + std::to_string(builds_));
    fs::create_directories(folder);
    return build(folder, "42", "2.3.0", /*smallRoles=*/true, key, entitle, notarize);
  }
  // The bytes of an archive of `entries`.
  std::string archiveOf(const std::vector<ZipFixtureEntry>& entries) const {
    const fs::path file = scratch() / "release.zip";
    writeZip(file.string(), entries);
    const std::string archive = fileContents(file);
    EXPECT_LE(archive.size(), static_cast<size_t>(PublicUpdateRelease::maximumSize));
    return archive;
  }
  // The archive of a build 42 made as `build` makes it.
  std::string candidateArchive(const std::vector<std::string>& key = ReleaseBundle::makerKey()) {
    return archiveOf(zipTree(candidate(key)->path()));
  }

  // The real parts, over the installed build and this Mac.
  PublicUpdateModel::Environment installedEnvironment() {
    auto environment = PublicUpdateModel::systemEnvironment();
    environment.bundle = installed_->path();
    environment.context = context();
    const std::string home = mac_.home();
    environment.system = [home] {
      return PublicUpdateRelease::runningSystemVersion(platform::sim::SimHost(platform::sim::SimHome(home)));
    };
    return environment;
  }
  // The model's check, which must find the published release.
  void offer() {
    model_->check();
    EXPECT_TRUE(spinUntil([&] { return model_->phase() != Phase::checking; }, 60'000));
    EXPECT_EQ(model_->phase(), Phase::available) << model_->message();
  }
  // The model of the installed build, offered the published release.
  PublicUpdateModel& offeredModel() {
    model_ = std::make_unique<PublicUpdateModel>(installedEnvironment(), tables_);
    offer();
    return *model_;
  }
  bool settled() const {
    return spinUntil([&] { return model_->phase() != Phase::downloading; }, 120'000);
  }

  // What must hold after a failed install.
  void expectNothingLeft() {
    EXPECT_TRUE(spinUntil([] {
      return !fs::exists(PublicUpdateInstallation::base()) || fs::is_empty(PublicUpdateInstallation::base());
    })) << "the operation folder is removed";
    EXPECT_EQ(treeSnapshot(installed_->path()), tree_) << "the installed build is unchanged";
    EXPECT_TRUE(PublicUpdateVerification::bundle(installed_->path(), PublicUpdateVerification::policy, context()));
  }

  QTemporaryDir applications_;
  QTemporaryDir scratch_;
  SimulatedMac mac_{{"--applications", applications_.path().toStdString()}};
  ScopedHome scopedHome_{mac_.home()};
  platform::sim::SimCodeSigning signing_{platform::sim::SimHome(mac_.home())};
  std::unique_ptr<TestRelay> service_;
  std::unique_ptr<ReleaseBundle> installed_;
  std::map<std::string, std::string> tree_;
  TextTables tables_;
  std::unique_ptr<PublicUpdateModel> model_;
  int builds_ = 0;
};

TEST_F(PublicUpdateInstall, ThePublishedBuildIsStagedCheckedPreparedAndLaunched) {
  publish(candidateArchive());
  auto& model = offeredModel();
  model.install();
  ASSERT_TRUE(settled());
  ASSERT_EQ(model.phase(), Phase::installing) << model.message();
  EXPECT_EQ(model.progress(), 100);
  EXPECT_EQ(model.message(), "Installing the update and reopening the app…");

  std::vector<fs::path> operations;
  for (const auto& entry : fs::directory_iterator(PublicUpdateInstallation::base())) operations.push_back(entry.path());
  ASSERT_EQ(operations.size(), 1u);
  const fs::path record = operations[0] / "installer.app/Contents/MacOS/Tarnwick.record";
  ASSERT_TRUE(spinUntil([&] { return fs::exists(record); }));
  std::vector<std::string> arguments;
  std::istringstream lines(fileContents(record));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("arg ", 0) == 0) arguments.push_back(line.substr(4));
  }
  EXPECT_EQ(arguments, (std::vector<std::string>{(operations[0] / "installer.app/Contents/MacOS/Tarnwick").string(),
                                                 "--install-public-update", operations[0].string(), "41", "42",
                                                 "2.3.0", "14.2"}));
  EXPECT_EQ(PublicUpdateVerification::build(operations[0] / "Tarnwick.app").value(), 42);
  EXPECT_EQ(treeSnapshot(installed_->path()), tree_);
}

TEST_F(PublicUpdateInstall, FailuresOfTheStagerAndTheChecksLeaveNothingBehind) {
  {
    SCOPED_TRACE("the stager killed during the download");
    const std::string archive = candidateArchive();
    TestRelay::Reply held{200, {{"Content-Type", "application/zip"}}, archive};
    held.hold = true;
    publish(archive, held);
    auto& model = offeredModel();
    model.install();
    const fs::path stager = fs::canonical(installed_->path() / PublicUpdateModel::stagerPath);
    std::vector<pid_t> running;
    ASSERT_TRUE(spinUntil([&] {
      running = processesOf(stager);
      return !running.empty() && service_->requests().size() >= 3;
    }, 60'000));
    for (const pid_t pid : running) ::kill(pid, SIGKILL);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.phase(), Phase::failed);
    EXPECT_EQ(model.message(), kInstallationText);
    expectNothingLeft();
  }
  {
    SCOPED_TRACE("an entry escaping the archive's root");
    const std::string file = (scratch() / "escaping.zip").string();
    writeZip(file, {zipFolder("Tarnwick.app"), zipFile("Tarnwick.app/../outside", "x")});
    publish(fileContents(file));
    auto& model = offeredModel();
    model.install();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.phase(), Phase::failed);
    EXPECT_EQ(model.message(), kInstallationText);
    expectNothingLeft();
  }
  {
    SCOPED_TRACE("a candidate signed by a key no anchor trusts");
    publish(candidateArchive({"--untrusted-key", "stranger"}));
    auto& model = offeredModel();
    model.install();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.phase(), Phase::failed);
    EXPECT_EQ(model.message(), kVerificationText);
    expectNothingLeft();
  }
}

// Refused releases one after another, each of a kind that reaches a
// downloaded candidate: every refusal shows its text and, once its clean-up
// has run, no operation folder is left, nor anything else of the release.
// TW_REFUSED_RELEASES sets how many in a row, for a longer measurement; one
// of each kind by default.
TEST_F(PublicUpdateInstall, EveryRefusedReleaseLeavesNoOperationFolder) {
  const auto good = candidate(ReleaseBundle::makerKey(), {}, /*notarize=*/false);
  const auto unstapled = zipTree(good->path());
  notarize(*good);
  const auto entries = zipTree(good->path());
  const auto without = [&](const std::string& folder) {
    std::vector<ZipFixtureEntry> kept;
    for (const auto& entry : entries) {
      if (entry.name.rfind(folder, 0) != 0) kept.push_back(entry);
    }
    EXPECT_LT(kept.size(), entries.size()) << folder;
    return kept;
  };
  const auto changed = [&] {
    auto copy = entries;
    for (auto& entry : copy) {
      if (entry.name == "Tarnwick.app/Contents/Resources/PublicUpdates.json") entry.data += " ";
    }
    return copy;
  };
  auto added = entries;
  added.push_back(zipFile("Tarnwick.app/Contents/Resources/added.txt", "added after signing"));
  const std::string escaping = archiveOf({zipFolder("Tarnwick.app"), zipFile("Tarnwick.app/../outside", "x")});
  std::string oneByteOff = archiveOf(entries);
  oneByteOff[oneByteOff.size() / 2] = static_cast<char>(oneByteOff[oneByteOff.size() / 2] ^ 1);

  struct Kind {
    std::string label;
    std::string archive;
    std::string served;   // the archive itself when empty
    int64_t build = 42;   // the release record's build
    const std::string& text;
  };
  const std::vector<Kind> kinds = {
      {"a key no anchor holds", candidateArchive({"--untrusted-key", "stranger"}), "", 42, kVerificationText},
      {"a nested bundle unsigned", archiveOf(without("Tarnwick.app/Contents/Helpers/Tarnwick Helper.app/Contents/_CodeSignature")),
       "", 42, kVerificationText},
      {"a file changed after signing", archiveOf(changed()), "", 42, kVerificationText},
      {"a file added after signing", archiveOf(added), "", 42, kVerificationText},
      // The stapler's refusal is its runner's failure.
      {"no ticket stapled", archiveOf(unstapled), "", 42, kInstallationText},
      {"another build than the record's", archiveOf(entries), "", 43, kVerificationText},
      {"an entitlement more",
       archiveOf(zipTree(candidate(ReleaseBundle::makerKey(),
                                   [](const ReleaseRole& role, platform::PropertyListValue& entitled) {
                                     if (role.identifier == "com.vesk.Quorvane.helper") {
                                       entitled["com.apple.security.get-task-allow"] = true;
                                     }
                                   })
                             ->path())),
       "", 42, kVerificationText},
      {"a changed archive", archiveOf(entries), oneByteOff, 42, kInstallationText},
      {"an entry escaping the root", escaping, "", 42, kInstallationText},
  };

  // The real clean-up, and word when it has run.
  auto cleaned = std::make_shared<int>(0);
  auto environment = installedEnvironment();
  environment.clean = [cleaned](fs::path operation, PublicUpdateTransaction::Identity identity, PublicUpdateHold hold) {
    [](fs::path operation, PublicUpdateTransaction::Identity identity, PublicUpdateHold hold,
       std::shared_ptr<int> cleaned) -> QCoro::Task<> {
      co_await PublicUpdateInstallation::clean(std::move(operation), identity, std::move(hold));
      ++*cleaned;
    }(std::move(operation), identity, std::move(hold), cleaned);
  };
  model_ = std::make_unique<PublicUpdateModel>(std::move(environment), tables_);

  const char* const asked = std::getenv("TW_REFUSED_RELEASES");
  const int refusals = asked ? std::atoi(asked) : static_cast<int>(kinds.size());
  for (int refusal = 0; refusal < refusals; ++refusal) {
    const Kind& kind = kinds[static_cast<size_t>(refusal) % kinds.size()];
    SCOPED_TRACE(kind.label + ", refusal " + std::to_string(refusal + 1));
    publish(kind.archive,
            kind.served.empty()
                ? std::nullopt
                : std::optional(TestRelay::Reply{200, {{"Content-Type", "application/zip"}}, kind.served}),
            kind.build);
    offer();
    ASSERT_EQ(model_->phase(), Phase::available);
    model_->install();
    ASSERT_TRUE(settled());
    ASSERT_EQ(model_->phase(), Phase::failed);
    EXPECT_EQ(model_->message(), kind.text);
    ASSERT_TRUE(spinUntil([&] { return *cleaned == refusal + 1; }, 60'000)) << "no clean-up ran";
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(PublicUpdateInstallation::base())) {
      left.push_back(entry.path().lexically_relative(PublicUpdateInstallation::base()).string());
    }
    ASSERT_EQ(left, std::vector<std::string>{});
  }
  EXPECT_EQ(treeSnapshot(installed_->path()), tree_);
  EXPECT_FALSE(fs::exists(PublicUpdateInstallation::result()));
}

// A stager that outlives the process that started it holds its folder
// against a sweep while it runs; once it has ended, a sweep takes what it
// left.
TEST_F(PublicUpdateInstall, ASweepPassesByAStagerStillAtWork) {
  const std::string archive = candidateArchive();
  TestRelay::Reply held{200, {{"Content-Type", "application/zip"}}, archive};
  held.hold = true;
  publish(archive, held);
  // Made by a process that has ended: nothing holds it but the stager.
  const fs::path operation = PublicUpdateInstallation::makeOperation().value().path;
  const auto release = stageRelease(archive, (operation / "candidate").string());
  PersonalUpdateStage runner;
  auto staged = start(runner.run(installed_->path() / PublicUpdateModel::stagerPath, release.request.dump(),
                                 PublicUpdateModel::archiveRoot, operation / "candidate", {}));
  ASSERT_TRUE(spinUntil(
      [&] {
        const auto requests = service_->requests();
        return std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
          return request.path == release.path;
        });
      },
      60'000))
      << "the stager never asked for the archive";
  PublicUpdateInstallation::sweep();
  EXPECT_TRUE(fs::is_directory(operation / "candidate"));

  runner.cancel();
  ASSERT_TRUE(spinUntil([&] { return staged->has_value(); }, 60'000));
  PublicUpdateInstallation::sweep();
  EXPECT_FALSE(fs::exists(operation));
}

}  // namespace
}  // namespace tw::testing
