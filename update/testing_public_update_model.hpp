#pragma once

// Doubles of everything the public update model drives, for its tests and
// its sheet's: a running bundle of the test's build and version in a test
// folder's "Applications", a release service whose answers a test may hold,
// a staging run that waits for the test, checks, an operation folder,
// preparation and a launch that record their calls. The launched installer
// is a real child process whose exit status the test chooses.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QPromise>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "update/public_update_model.hpp"

namespace tw::testing {

using PublicReleaseAnswer = Expected<PublicUpdateRelease, PublicUpdateCheckFailure>;

// Build 42, "2.3.0", for this Mac's architecture, on a minimum the test
// system (15.1) meets.
inline PublicUpdateRelease publicRelease(int64_t build = 42, std::string version = "2.3.0") {
  PublicUpdateRelease release;
  release.version = std::move(version);
  release.build = build;
  release.architecture = "arm64";
  release.minimumSystemVersion = "14.2";
  release.size = 5'000;
  release.sha256 = std::string(64, 'c');
  release.sha512 = std::string(128, 'd');
  release.url = QUrl(QString::fromStdString(PublicUpdateRelease::origin() + "/releases/direct/" + release.sha256 +
                                            "/Quorvane.zip"));
  return release;
}

inline constexpr SystemVersion kTestSystem{15, 1, 0};

// Writes the information dictionary of `bundle`: its build and, unless
// none, its short version.
inline void writeRunningBundle(const std::filesystem::path& bundle, const std::string& build,
                               const std::optional<std::string>& version) {
  std::filesystem::create_directories(bundle / "Contents");
  platform::PropertyListValue info = {{"CFBundleIdentifier", "com.vesk.Quorvane"}, {"CFBundleVersion", build}};
  if (version) info["CFBundleShortVersionString"] = *version;
  std::ofstream(bundle / "Contents/Info.plist", std::ios::trunc) << platform::encodeXmlPropertyList(info).value();
}

// The release service: every check is counted; it answers with `answer` at
// once, or, while `hold`, once the test releases it.
struct FakeReleaseService {
  PublicReleaseAnswer answer = publicRelease();
  bool hold = false;
  int checks = 0;
  std::vector<std::shared_ptr<QPromise<PublicReleaseAnswer>>> held;

  // Answers the held check `index` with `value`.
  void release(size_t index, PublicReleaseAnswer value) {
    held.at(index)->addResult(std::move(value));
    held.at(index)->finish();
  }
};

inline QCoro::Task<PublicReleaseAnswer> answerCheck(std::shared_ptr<FakeReleaseService> service) {
  ++service->checks;
  if (!service->hold) {
    PublicReleaseAnswer answer = service->answer;  // a member would be moved from
    co_return answer;
  }
  auto promise = std::make_shared<QPromise<PublicReleaseAnswer>>();
  promise->start();
  service->held.push_back(promise);
  QFuture<PublicReleaseAnswer> answered = promise->future();
  auto value = co_await answered;
  co_return value;
}

// One staging run that ends with `result` at once, or, while `hold`, once
// the test finishes it; it notes what it was given and its cancels.
struct FakePublicStage {
  std::optional<PersonalUpdateStage::Result> result;  // none: destination/"Tarnwick.app"
  bool hold = false;
  int runs = 0;
  int cancels = 0;
  std::filesystem::path helper;
  std::string request;
  std::string archiveRoot;
  std::filesystem::path destination;
  PersonalUpdateStage::Progress progress;  // kept for reports after the run
  std::function<void()> finish;            // set while a held run waits
};

class FakePublicStaging final : public PublicUpdateModel::Staging {
 public:
  explicit FakePublicStaging(std::shared_ptr<FakePublicStage> script) : script_(std::move(script)) {}

  QCoro::Task<PersonalUpdateStage::Result> run(std::filesystem::path helper, std::string request,
                                               std::string archiveRoot, std::filesystem::path destination,
                                               PersonalUpdateStage::Progress progress) override {
    auto script = script_;
    ++script->runs;
    script->helper = helper;
    script->request = request;
    script->archiveRoot = archiveRoot;
    script->destination = destination;
    script->progress = progress;
    if (script->hold) {
      auto held = std::make_shared<QPromise<void>>();
      held->start();
      QFuture<void> released = held->future();
      script->finish = [held] { held->finish(); };
      co_await released;
    }
    PersonalUpdateStage::Result result = script->result.value_or(destination / archiveRoot);
    co_return result;
  }
  void cancel() override { ++script_->cancels; }

 private:
  std::shared_ptr<FakePublicStage> script_;
};

// Starts a child that ends with `status` at once, as the installer's handle.
inline PublicUpdateResult<PublicUpdateInstallation::Installer> installerExiting(int status) {
  const auto pid = platform::spawnProgram("/bin/sh", {"-c", "exit " + std::to_string(status)}, std::nullopt, {});
  if (!pid) return Unexpected{PublicUpdateFailure(pid.error())};
  return PublicUpdateInstallation::Installer(*pid, platform::pidfdOpen(*pid));
}

// What the steps after the re-check did.
struct FakePublicInstallation {
  std::filesystem::path root;  // holds "Applications" and "public-updates"
  PublicUpdateResult<void> bundleCheck;
  PublicUpdateResult<void> candidateCheck;
  std::optional<PublicUpdateFailure> prepareFailure;
  std::optional<PublicUpdateFailure> launchFailure;
  int exitStatus = 0;  // of the launched installer
  int bundleChecks = 0;
  int candidateChecks = 0;
  int operationsMade = 0;
  int launches = 0;
  int cleans = 0;
  int heldCleans = 0;  // cleans given the folder's hold, still held
  pid_t installer = -1;  // the last one launched
  std::optional<std::filesystem::path> operation;  // the last one made
  // Made instead of a folder: a plain file, whose identity cannot be read.
  bool operationIsFile = false;
  std::filesystem::path checkedCandidate;
  std::optional<PublicUpdateInstallation::Prepared> prepared;

  std::filesystem::path bundle() const { return root / "Applications/Tarnwick.app"; }
  std::filesystem::path operations() const { return root / "public-updates"; }
};

// The model's environment over the doubles; the running bundle is the target
// unless the test moves it.
inline PublicUpdateModel::Environment fakeEnvironment(std::shared_ptr<FakeReleaseService> service,
                                                      std::shared_ptr<FakePublicInstallation> installation,
                                                      std::shared_ptr<FakePublicStage> stage) {
  namespace fs = std::filesystem;
  using Installation = PublicUpdateInstallation;
  PublicUpdateModel::Environment environment;
  environment.bundle = installation->bundle();
  environment.target = installation->bundle();
  environment.resultFile = installation->root / "public-update-result.json";
  environment.system = [] { return kTestSystem; };
  environment.release = [service](platform::CancellationToken) { return answerCheck(service); };
  environment.makeStage = [stage]() -> std::shared_ptr<PublicUpdateModel::Staging> {
    return std::make_shared<FakePublicStaging>(stage);
  };
  // The checks and the folder run on worker threads; each is awaited before
  // the test reads what it noted.
  environment.checkBundle = [installation](const fs::path&, const VerificationContext&) {
    ++installation->bundleChecks;
    return installation->bundleCheck;
  };
  environment.checkCandidate = [installation](const fs::path& staged, const fs::path&, const PublicUpdateRelease&,
                                              const VerificationContext&) {
    ++installation->candidateChecks;
    installation->checkedCandidate = staged;
    return installation->candidateCheck;
  };
  environment.makeOperation = [installation]() -> PublicUpdateResult<Installation::Operation> {
    const fs::path operation = installation->operations() / std::to_string(++installation->operationsMade);
    fs::create_directories(installation->operations());
    if (installation->operationIsFile) {
      std::ofstream(operation) << "not a folder";
    } else {
      fs::create_directory(operation);
    }
    installation->operation = operation;
    // Held as a made folder is; a plain file cannot be.
    return Installation::Operation{operation, PublicUpdateHold::take(operation).value_or(PublicUpdateHold{})};
  };
  environment.prepare = [installation](const fs::path& operation, const fs::path& candidate, const fs::path&,
                                       const PublicUpdateRelease& release,
                                       const Installation::Preparation&) -> PublicUpdateResult<Installation::Prepared> {
    if (installation->prepareFailure) return Unexpected{*installation->prepareFailure};
    Installation::Prepared prepared;
    prepared.operation = operation;
    prepared.executable = candidate;
    prepared.expected = 41;
    prepared.release = release;
    installation->prepared = prepared;
    return prepared;
  };
  environment.launch = [installation](const Installation::Prepared&) -> PublicUpdateResult<Installation::Installer> {
    ++installation->launches;
    if (installation->launchFailure) return Unexpected{*installation->launchFailure};
    auto launched = installerExiting(installation->exitStatus);
    if (launched) installation->installer = launched->pid();
    return launched;
  };
  environment.clean = [installation](fs::path operation, PublicUpdateTransaction::Identity identity,
                                     PublicUpdateHold hold) {
    ++installation->cleans;
    if (hold.holds()) ++installation->heldCleans;
    PublicUpdateTransaction::removeIfUnchanged(operation, identity);
  };
  return environment;
}

}  // namespace tw::testing
