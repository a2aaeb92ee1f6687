// The public update model over doubles of the release service, the stager,
// the checks and the installation (running build 41 "2.3.0" unless a row
// says otherwise): what each check shows, the steps of an install and what a
// late result may still do once a later operation has begun, and the
// installer's result file.

#include "update/public_update_model.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "update/testing_public_update_model.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Phase = PublicUpdateModel::Phase;
using testing::publicRelease;

const std::string kVerificationText = "업데이트의 서명 또는 버전이 올바르지 않습니다.";
const std::string kUnavailableText = "아직 게시된 업데이트가 없습니다.";
const std::string kInstallationText = "업데이트를 설치하지 못했습니다. 다시 시도해 주세요.";
const std::string kLocationText = "업데이트하려면 응용프로그램 폴더에 설치된 앱을 열어 주세요.";

// Whether anyone holds `folder`, so that a sweep passes it by.
bool held(const fs::path& folder) {
  const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && !PublicUpdateHold::unheld(fd.get());
}

// `text` followed by spaces up to `size` bytes.
std::string padded(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}

class PublicUpdateModelTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    installation_->root = fs::path(dir_.path().toStdString());
    testing::writeRunningBundle(installation_->bundle(), "41", "2.3.0");
  }

  std::unique_ptr<PublicUpdateModel> makeModel() {
    auto environment = testing::fakeEnvironment(service_, installation_, stage_);
    if (moved_) environment.bundle = *moved_;
    return std::make_unique<PublicUpdateModel>(std::move(environment), tables_);
  }
  // A model offered build 42 by its first check.
  std::unique_ptr<PublicUpdateModel> offeredModel() {
    auto model = makeModel();
    model->check();
    EXPECT_EQ(model->phase(), Phase::available);
    service_->checks = 0;
    return model;
  }
  // Runs the loop until the install has left the download, which waits on
  // worker threads for its checks.
  static bool settled(const PublicUpdateModel& model) {
    return testing::spinUntil([&] { return model.phase() != Phase::downloading; });
  }
  bool operationsMade() const {
    return fs::exists(installation_->operations()) && !fs::is_empty(installation_->operations());
  }
  void writeResult(const std::string& bytes) const {
    std::ofstream(installation_->root / "public-update-result.json", std::ios::binary) << bytes;
  }

  QTemporaryDir dir_;
  TextTables tables_;  // no tables: the English keys themselves
  std::optional<fs::path> moved_;  // the running copy, when not the target
  std::shared_ptr<testing::FakeReleaseService> service_ = std::make_shared<testing::FakeReleaseService>();
  std::shared_ptr<testing::FakePublicInstallation> installation_ = std::make_shared<testing::FakePublicInstallation>();
  std::shared_ptr<testing::FakePublicStage> stage_ = std::make_shared<testing::FakePublicStage>();
};

TEST_F(PublicUpdateModelTest, ANewModelWaitsInTheCheckingPhase) {
  const auto model = makeModel();
  EXPECT_EQ(model->phase(), Phase::checking);
  EXPECT_EQ(model->message(), "Checking for updates…");
  EXPECT_EQ(model->progress(), 0);
  EXPECT_FALSE(model->release());
  EXPECT_EQ(service_->checks, 0);
  EXPECT_EQ(model->runningVersion(), "2.3.0");
}

TEST_F(PublicUpdateModelTest, ACheckComparesTheRunningBuildWithTheRelease) {
  auto otherArchitecture = publicRelease();
  otherArchitecture.architecture = "x86_64";
  auto newerSystem = publicRelease();
  newerSystem.minimumSystemVersion = "15.2";
  struct Case {
    const char* name;
    std::string build;
    std::optional<std::string> version;
    testing::PublicReleaseAnswer answer;
    Phase phase;
    std::string message;
    bool offered;
  };
  const std::vector<Case> cases{
      {"newer build", "41", "2.2.0", publicRelease(), Phase::available, "A new version, 2.3.0, is available.", true},
      {"older build", "43", std::nullopt, publicRelease(), Phase::current, "You’re up to date.", false},
      {"same build and version", "42", "2.3.0", publicRelease(), Phase::current, "You’re up to date.", false},
      {"same build, other version", "42", "1.2", publicRelease(42, "1.3"), Phase::failed, kVerificationText, false},
      {"same build, no version", "42", std::nullopt, publicRelease(), Phase::failed, kVerificationText, false},
      {"another architecture", "41", "2.2.0", otherArchitecture, Phase::failed, kUnavailableText, false},
      // Asked before the builds are compared: a newer running build hears
      // that nothing is published for it.
      {"another architecture, newer running build", "43", std::nullopt, otherArchitecture, Phase::failed,
       kUnavailableText, false},
      {"minimum above this system", "41", "2.2.0", newerSystem, Phase::failed, kUnavailableText, false},
      {"service unavailable", "41", "2.2.0", Unexpected{PublicUpdateCheckFailure(PublicUpdateError::unavailable)},
       Phase::failed, kUnavailableText, false},
      {"service unreachable", "41", "2.2.0", Unexpected{PublicUpdateCheckFailure(PublicUpdateError::network)},
       Phase::failed, "업데이트 서버에 연결하지 못했습니다. 다시 시도해 주세요.", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testing::writeRunningBundle(installation_->bundle(), row.build, row.version);
    service_->answer = row.answer;
    auto model = makeModel();
    // Each phase is told with its own text, never the one before it.
    std::vector<std::pair<Phase, std::string>> phases;
    QObject::connect(model.get(), &PublicUpdateModel::phaseChanged,
                     [&] { phases.emplace_back(model->phase(), model->message()); });
    model->check();
    drain();
    EXPECT_EQ(phases, (std::vector<std::pair<Phase, std::string>>{{Phase::checking, "Checking for updates…"},
                                                                   {row.phase, row.message}}));
    EXPECT_EQ(model->message(), row.message);
    EXPECT_EQ(model->release().has_value(), row.offered);
    if (row.offered) EXPECT_EQ(*model->release(), publicRelease());
  }
}

TEST_F(PublicUpdateModelTest, AChecksResultIsDroppedOnceAnotherOperationBegan) {
  service_->hold = true;
  auto model = makeModel();
  model->check();
  model->check();
  ASSERT_EQ(service_->held.size(), 2u);
  service_->release(1, publicRelease(40));
  drain();
  EXPECT_EQ(model->phase(), Phase::current);
  for (auto late : std::vector<testing::PublicReleaseAnswer>{
           publicRelease(), Unexpected{PublicUpdateCheckFailure(PublicUpdateError::network)}}) {
    model->check();
    model->cancel();
    service_->release(service_->held.size() - 1, late);
    drain();
    EXPECT_EQ(model->phase(), Phase::checking) << "cancel keeps the phase, the late answer changes nothing";
    EXPECT_FALSE(model->release());
  }
  service_->release(0, publicRelease());
  drain();
  EXPECT_EQ(model->phase(), Phase::checking);
  EXPECT_EQ(model->message(), "Checking for updates…");
}

TEST_F(PublicUpdateModelTest, TheOperationsKeepToTheirPhases) {
  auto model = makeModel();
  model->install();  // nothing on offer
  EXPECT_EQ(model->phase(), Phase::checking);
  EXPECT_EQ(stage_->runs, 0);

  model = offeredModel();
  model->install();
  ASSERT_TRUE(settled(*model));
  ASSERT_EQ(model->phase(), Phase::installing);
  const int checks = service_->checks;
  model->check();
  model->cancel();
  model->install();
  EXPECT_EQ(model->phase(), Phase::installing);
  EXPECT_EQ(service_->checks, checks);
  EXPECT_EQ(installation_->launches, 1);
}

TEST_F(PublicUpdateModelTest, AnInstallStagesChecksPreparesAndLaunches) {
  auto model = offeredModel();
  stage_->hold = true;
  std::vector<std::string> messages;
  QObject::connect(model.get(), &PublicUpdateModel::messageChanged, [&] { messages.push_back(model->message()); });
  std::vector<std::pair<Phase, std::string>> phases;
  QObject::connect(model.get(), &PublicUpdateModel::phaseChanged,
                   [&] { phases.emplace_back(model->phase(), model->message()); });
  model->install();
  EXPECT_EQ(model->phase(), Phase::downloading);
  EXPECT_EQ(model->progress(), 0);
  ASSERT_TRUE(testing::spinUntil([&] { return bool(stage_->finish); }));
  EXPECT_EQ(service_->checks, 1) << "the record is fetched again";
  EXPECT_EQ(installation_->bundleChecks, 1);
  ASSERT_TRUE(installation_->operation);
  const fs::path operation = *installation_->operation;
  EXPECT_TRUE(held(operation));
  EXPECT_EQ(stage_->helper, installation_->bundle() / "Contents/Helpers/Tarnwick Updater");
  EXPECT_EQ(stage_->archiveRoot, "Tarnwick.app");
  EXPECT_EQ(stage_->destination, operation / "candidate");
  const auto release = publicRelease();
  EXPECT_EQ(nlohmann::json::parse(stage_->request),
            (nlohmann::json{{"schema", 1},
                            {"url", release.url.toString().toStdString()},
                            {"size", 5'000},
                            {"sha256", release.sha256},
                            {"sha512", release.sha512Base64()},
                            {"archive_root", "Tarnwick.app"},
                            {"destination", (operation / "candidate").string()}}));

  stage_->progress(37);
  ASSERT_TRUE(testing::spinUntil([&] { return model->progress() == 37; }));
  stage_->finish();
  ASSERT_TRUE(settled(*model));
  EXPECT_EQ(model->phase(), Phase::installing);
  EXPECT_EQ(model->message(), "Installing the update and reopening the app…");
  EXPECT_EQ(messages, (std::vector<std::string>{"Downloading update…", "Verifying update…",
                                                "Installing the update and reopening the app…"}));
  EXPECT_EQ(phases, (std::vector<std::pair<Phase, std::string>>{
                        {Phase::downloading, "Downloading update…"},
                        {Phase::installing, "Installing the update and reopening the app…"}}));
  EXPECT_EQ(installation_->checkedCandidate, operation / "candidate/Tarnwick.app");
  ASSERT_TRUE(installation_->prepared);
  EXPECT_EQ(installation_->prepared->release, release);
  EXPECT_EQ(installation_->launches, 1);
  // The installer ends well: once the model has seen it end, nothing has
  // changed, and the folder is its own, no longer held by the model.
  ASSERT_TRUE(testing::spinUntil([&] { return ::kill(installation_->installer, 0) != 0; }));
  drain();
  EXPECT_EQ(model->phase(), Phase::installing);
  EXPECT_TRUE(fs::is_directory(operation));
  EXPECT_EQ(installation_->cleans, 0);
  EXPECT_FALSE(held(operation));
}

TEST_F(PublicUpdateModelTest, AnInstallerThatFailsIsShown) {
  installation_->exitStatus = 1;
  auto model = offeredModel();
  model->install();
  EXPECT_TRUE(testing::spinUntil([&] { return model->phase() == Phase::failed; }));
  EXPECT_EQ(model->message(), kInstallationText);
  EXPECT_EQ(installation_->cleans, 0) << "the folder belongs to the installer";
}

TEST_F(PublicUpdateModelTest, OnlyTheInstalledCopyUpdatesAndOnlyToTheRecordOnOffer) {
  {
    SCOPED_TRACE("a copy outside the applications folder");
    moved_ = installation_->root / "Downloads/Tarnwick.app";
    testing::writeRunningBundle(*moved_, "41", "2.3.0");
    auto model = offeredModel();
    model->install();
    drain();
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_EQ(model->message(), kLocationText);
    EXPECT_EQ(service_->checks, 0);
    EXPECT_EQ(installation_->bundleChecks, 0);
    EXPECT_FALSE(operationsMade());
    EXPECT_EQ(stage_->runs, 0);
    moved_.reset();
  }
  auto otherDigest = publicRelease();
  otherDigest.sha512 = std::string(128, 'e');
  auto otherArchitecture = publicRelease();
  otherArchitecture.architecture = "x86_64";
  for (const auto& fresh : {otherDigest, publicRelease(43, "2.4.0"), otherArchitecture}) {
    SCOPED_TRACE(fresh.build);
    auto model = offeredModel();
    service_->answer = fresh;
    model->install();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_EQ(model->message(), kVerificationText);
    EXPECT_EQ(installation_->bundleChecks, 0);
    EXPECT_FALSE(operationsMade());
    service_->answer = publicRelease();
  }
}

TEST_F(PublicUpdateModelTest, AFailedStepShowsItsTextAndRemovesTheOperationFolder) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
    bool folderMade;
  };
  const std::vector<Case> cases{
      {"running bundle refused", [&] { installation_->bundleCheck = publicUpdateFailure(PublicUpdateError::verification); },
       kVerificationText, false},
      {"running bundle unreadable",
       [&] { installation_->bundleCheck = Unexpected{PublicUpdateFailure(std::make_error_code(std::errc::io_error))}; },
       kInstallationText, false},
      {"staging failed", [&] { stage_->result = Unexpected{PersonalUpdateError::download}; }, kInstallationText, true},
      {"candidate refused",
       [&] { installation_->candidateCheck = publicUpdateFailure(PublicUpdateError::verification); }, kVerificationText,
       true},
      {"preparation failed",
       [&] { installation_->prepareFailure = PublicUpdateFailure(std::make_error_code(std::errc::io_error)); },
       kInstallationText, true},
      {"launch failed",
       [&] { installation_->launchFailure = PublicUpdateFailure(std::make_error_code(std::errc::permission_denied)); },
       kInstallationText, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    *installation_ = testing::FakePublicInstallation{.root = installation_->root};
    *stage_ = testing::FakePublicStage{};
    fs::remove_all(installation_->operations());
    row.arrange();
    auto model = offeredModel();
    // A view redrawn as the phase turns already reads the failure's text,
    // not the progress line before it.
    std::string shownWithFailure;
    QObject::connect(model.get(), &PublicUpdateModel::phaseChanged, model.get(), [&] {
      if (model->phase() == Phase::failed) shownWithFailure = model->message();
    });
    model->install();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_EQ(model->message(), row.message);
    EXPECT_EQ(shownWithFailure, row.message);
    EXPECT_TRUE(model->release()) << "the offer stays for the next check";
    EXPECT_EQ(installation_->operation.has_value(), row.folderMade);
    if (row.folderMade) {
      EXPECT_TRUE(testing::spinUntil([&] { return !fs::exists(*installation_->operation); }));
      EXPECT_EQ(installation_->cleans, 1);
      EXPECT_EQ(installation_->heldCleans, 1) << "held until it is gone";
    }
  }
}

TEST_F(PublicUpdateModelTest, AFolderWhoseIdentityCannotBeReadStays) {
  installation_->operationIsFile = true;
  auto model = offeredModel();
  model->install();
  ASSERT_TRUE(settled(*model));
  EXPECT_EQ(model->message(), kInstallationText);
  drain();
  EXPECT_TRUE(fs::exists(*installation_->operation));
  EXPECT_EQ(installation_->cleans, 0);
  EXPECT_EQ(stage_->runs, 0);
}

TEST_F(PublicUpdateModelTest, CancellingTheDownloadStopsTheStagerAndDropsWhatArrivesLate) {
  auto model = offeredModel();
  stage_->hold = true;
  model->install();
  ASSERT_TRUE(testing::spinUntil([&] { return bool(stage_->finish); }));
  const fs::path operation = *installation_->operation;
  model->cancel();
  EXPECT_EQ(stage_->cancels, 1);
  stage_->progress(80);
  stage_->finish();  // the stager ends after all, as a killed one would
  drain();
  EXPECT_EQ(model->phase(), Phase::downloading) << "no failure is shown";
  EXPECT_EQ(model->message(), "Downloading update…");
  EXPECT_EQ(model->progress(), 0);
  EXPECT_TRUE(testing::spinUntil([&] { return !fs::exists(operation); }));
  EXPECT_EQ(installation_->candidateChecks, 0);
  EXPECT_EQ(installation_->launches, 0);

  // The next check starts over.
  model->check();
  EXPECT_EQ(model->phase(), Phase::available);
}

TEST_F(PublicUpdateModelTest, AModelGoneDuringTheDownloadStillRemovesTheFolder) {
  auto model = offeredModel();
  stage_->hold = true;
  model->install();
  ASSERT_TRUE(testing::spinUntil([&] { return bool(stage_->finish); }));
  const fs::path operation = *installation_->operation;
  model.reset();
  stage_->finish();
  EXPECT_TRUE(testing::spinUntil([&] { return !fs::exists(operation); }));
  EXPECT_EQ(installation_->candidateChecks, 0);
}

TEST_F(PublicUpdateModelTest, TheResultFileCountsOnlyInTheInstallersOwnForm) {
  struct Case {
    const char* name;
    std::string bytes;
    bool failed;
    bool removed;
  };
  const std::vector<Case> cases{
      {"failure", R"({"schema":1,"build":42,"success":false})", true, true},
      {"success", R"({"schema":1,"build":42,"success":true})", false, true},
      {"extra member", R"({"schema":1,"build":42,"success":false,"note":"x"})", false, false},
      {"no build", R"({"schema":1,"success":false})", false, false},
      {"schema 2", R"({"schema":2,"build":42,"success":false})", false, false},
      {"success as a number", R"({"schema":1,"build":42,"success":0})", false, false},
      {"success as text", R"({"schema":1,"build":42,"success":"false"})", false, false},
      {"1,025 bytes", padded(R"({"schema":1,"build":42,"success":false})", 1'025), false, false},
  };
  ASSERT_EQ(cases.back().bytes.size(), 1'025u);
  const fs::path file = installation_->root / "public-update-result.json";
  {
    auto model = makeModel();
    EXPECT_FALSE(model->consumeFailure()) << "no file";
    EXPECT_EQ(model->phase(), Phase::checking);
  }
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    writeResult(row.bytes);
    auto model = makeModel();
    service_->answer = publicRelease(40);
    model->check();
    ASSERT_EQ(model->phase(), Phase::current);
    EXPECT_EQ(model->consumeFailure(), row.failed);
    EXPECT_EQ(!fs::exists(file), row.removed);
    if (!row.removed) {
      EXPECT_EQ(testing::fileContents(file), row.bytes) << "the file stays as it was";
      EXPECT_FALSE(model->consumeFailure()) << "and gives false again";
    }
    EXPECT_EQ(model->phase(), row.failed ? Phase::failed : Phase::current);
    if (row.failed) EXPECT_EQ(model->message(), kInstallationText);
    fs::remove(file);
  }
}

}  // namespace
}  // namespace tw
