#include "update/personal/personal_update_model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "update/personal/testing_personal_update_model.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Phase = PersonalUpdateModel::Phase;
using namespace std::chrono_literals;
using testing::enrolment;
using testing::offering;
using testing::personalOffer;
using testing::refusal;

const QString kChecking = "업데이트를 확인하고 있습니다…";
const QString kCurrent = "최신 버전입니다.";
const QString kPending = "관리자의 등록 승인을 기다리고 있습니다.";
const QString kInstallationFailed = "업데이트를 설치하지 못했습니다. 앱을 다시 열어 재시도해 주세요.";

class PersonalUpdateModelTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    installation_->root = fs::path(dir_.path().toStdString());
    fs::create_directories(installation_->root / "Applications/Tarnwick.app");
    staging_->result = installation_->root / "staged/Quorvane.app";
  }

  std::unique_ptr<PersonalUpdateModel> makeModel(bool preview = false) {
    auto model = std::make_unique<PersonalUpdateModel>(
        testing::personalConfiguration(), testing::kInstalledBuild, preview,
        testing::fakeSeams(service_, installation_, staging_, clock_));
    QObject::connect(model.get(), &PersonalUpdateModel::messageChanged,
                     [this, raw = model.get()] { messages_.push_back(raw->message()); });
    return model;
  }
  // A model that was offered `build` by its first check.
  std::unique_ptr<PersonalUpdateModel> offeredModel(int64_t build = 43) {
    auto model = makeModel();
    service_->answers(offering(personalOffer(build)));
    model->check();
    drain();
    EXPECT_EQ(model->phase(), Phase::available);
    service_->asked.clear();
    messages_.clear();
    return model;
  }
  // Runs the loop until the installation has left the download, which
  // waits on worker threads for its checks.
  static bool settled(const PersonalUpdateModel& model) {
    return testing::spinUntil([&] { return model.phase() != Phase::downloading; });
  }
  void writeResult(const std::string& bytes) const { std::ofstream(resultFile(), std::ios::binary) << bytes; }
  fs::path resultFile() const { return installation_->root / "personal-update-result.json"; }

  QTemporaryDir dir_;
  std::shared_ptr<testing::FakePersonalService> service_ = std::make_shared<testing::FakePersonalService>();
  std::shared_ptr<testing::FakeInstallation> installation_ = std::make_shared<testing::FakeInstallation>();
  std::shared_ptr<testing::FakeStaging::Script> staging_ = std::make_shared<testing::FakeStaging::Script>();
  std::vector<QString> messages_;
};

TEST_F(PersonalUpdateModelTest, ANewModelChecksAndReadsItsBuildFromTheBundle) {
  const auto model = makeModel();
  EXPECT_EQ(model->phase(), Phase::checking);
  EXPECT_EQ(model->message(), kChecking);
  EXPECT_EQ(model->progress(), 0);
  EXPECT_EQ(model->verificationCode(), "");
  EXPECT_FALSE(model->release());
  EXPECT_EQ(model->versionText(), "0.1.41");

  struct Case {
    std::optional<AppBundle::InfoValue> value;
    int64_t build;
  };
  for (const auto& [value, build] : std::vector<Case>{{std::nullopt, 1},
                                                      {std::string("abc"), 1},
                                                      {std::string("0"), 1},
                                                      {std::string("-5"), 1},
                                                      {std::string(""), 1},
                                                      {std::string("99999999999999999999"), 1},
                                                      {int64_t{41}, 1},
                                                      {std::string("+7"), 7},
                                                      {std::string("41"), 41}}) {
    AppBundle bundle;
    if (value) bundle.info["CFBundleVersion"] = *value;
    EXPECT_EQ(PersonalUpdateModel::installedVersion(bundle).build, build);
  }
  // The test program has no information dictionary, and a build below 1
  // given outright counts as 1 too.
  EXPECT_EQ(PersonalUpdateModel(std::nullopt, std::nullopt, false, PersonalUpdateModel::Seams{}).versionText(),
            "0.1.1");
  EXPECT_EQ(PersonalUpdateModel(std::nullopt, int64_t{-3}, false, PersonalUpdateModel::Seams{}).versionText(), "0.1.1");
}

TEST_F(PersonalUpdateModelTest, APreviewModelStartsNothingAndLeavesTheResultFile) {
  const auto model = makeModel(true);
  writeResult(R"({"schema":1,"success":false})");
  const auto before = testing::fileStatus(resultFile());
  model->check();
  model->enroll();
  model->install();
  drain();
  EXPECT_TRUE(service_->asked.empty());
  EXPECT_EQ(service_->identityReads, 0);
  EXPECT_EQ(model->phase(), Phase::checking);
  EXPECT_FALSE(model->consumeInstallationFailure());
  EXPECT_TRUE(testing::untouched(before, testing::fileStatus(resultFile())));
}

// Every outcome of a check, after a first check that offered 0.1.43: the
// error rule keeps the offer, an answer replaces it.
TEST_F(PersonalUpdateModelTest, EachAnswerToACheckShowsItsPhaseAndMessage) {
  struct Case {
    const char* name;
    PersonalUpdateResult<PersonalUpdateReply> answer;
    Phase phase;
    QString message;
    std::optional<int64_t> release;
  };
  const std::vector<Case> cases{
      {"newer", offering(personalOffer(44)), Phase::available, "새 버전 0.1.44을 사용할 수 있습니다.", 44},
      {"installed build", offering(personalOffer(41)), Phase::current, kCurrent, std::nullopt},
      {"older", offering(personalOffer(40)), Phase::current, kCurrent, std::nullopt},
      {"none", offering(std::nullopt), Phase::current, kCurrent, std::nullopt},
      {"enrolment reply", enrolment("approved"), Phase::failed, "업데이트 서버의 응답을 확인하지 못했습니다.", 43},
      {"registration", refusal(PersonalUpdateError::registration), Phase::registration,
       "이 Mac에서 개인용 업데이트를 받으려면 등록을 요청해 주세요.", 43},
      {"revoked", refusal(PersonalUpdateError::revoked), Phase::revoked,
       "이 Mac의 업데이트 권한이 해제되었습니다. 관리자에게 문의해 주세요.", 43},
      {"unavailable", refusal(PersonalUpdateError::unavailable), Phase::failed,
       "아직 게시된 개인용 업데이트가 없습니다.", 43},
      {"not the channel's", testing::platformFailure(), Phase::failed,
       "업데이트 서버에 연결하지 못했습니다. 다시 시도해 주세요.", 43},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    const auto model = offeredModel();
    service_->answers(one.answer);
    model->check();
    drain();
    EXPECT_EQ(service_->asked, std::vector<std::string>{"check"});
    EXPECT_EQ(model->phase(), one.phase);
    EXPECT_EQ(model->message(), one.message);
    ASSERT_EQ(model->release().has_value(), one.release.has_value());
    if (one.release) EXPECT_EQ(model->release()->version.build, *one.release);
  }
}

TEST_F(PersonalUpdateModelTest, WithoutAConfigurationEveryStartFailsBeforeTheService) {
  for (const auto& configuration : {std::optional<PersonalUpdateConfiguration>(),
                                    std::optional<PersonalUpdateConfiguration>([] {
                                      auto broken = testing::personalConfiguration();
                                      broken.serviceURL = QUrl("http://personal.example");
                                      return broken;
                                    }())}) {
    PersonalUpdateModel model(configuration, testing::kInstalledBuild, false,
                              testing::fakeSeams(service_, installation_, staging_, clock_));
    model.enroll();
    drain();
    EXPECT_EQ(model.phase(), Phase::failed);
    EXPECT_EQ(model.message(), "개인용 업데이트 설정을 확인하지 못했습니다.");
  }
  EXPECT_EQ(service_->identityReads, 0);
  EXPECT_TRUE(service_->asked.empty());
}

TEST_F(PersonalUpdateModelTest, TheIdentityIsReadUntilItArrivesAndTheClientIsKept) {
  const auto model = makeModel();
  service_->identityFails = true;
  model->check();
  drain();
  EXPECT_EQ(model->phase(), Phase::failed);
  EXPECT_EQ(model->message(), "업데이트용 기기 정보를 키체인에서 읽지 못했습니다.");
  EXPECT_EQ(model->verificationCode(), "");
  EXPECT_TRUE(service_->asked.empty());

  service_->identityFails = false;
  for (int i = 0; i < 3; ++i) {
    model->check();
    drain();
  }
  const auto identity = PersonalUpdateIdentity::fromRaw(std::vector<uint8_t>(32, 7));
  EXPECT_EQ(model->verificationCode().toStdString(), identity->verificationCode());
  EXPECT_EQ(service_->identityReads, 2);
  EXPECT_EQ(service_->clientsMade, 1);
  EXPECT_EQ(service_->count("check"), 3u);
  EXPECT_EQ(model->phase(), Phase::current);
}

TEST_F(PersonalUpdateModelTest, AnEnrolmentIsFollowedByACheckUnlessItIsPending) {
  {
    const auto model = makeModel();
    service_->answers(offering(personalOffer(43)), enrolment("approved"));
    model->enroll();
    drain();
    EXPECT_EQ(service_->asked, (std::vector<std::string>{"enroll", "check"}));
    EXPECT_EQ(model->phase(), Phase::available);
  }
  service_->asked.clear();
  const auto model = makeModel();
  service_->answers(offering(personalOffer(43)), enrolment("pending"));
  model->enroll();
  drain();
  EXPECT_EQ(service_->asked, std::vector<std::string>{"enroll"});
  EXPECT_EQ(model->phase(), Phase::pending);
  EXPECT_EQ(model->message(), kPending);
  EXPECT_EQ(model->verificationCode().size(), 19);
}

TEST_F(PersonalUpdateModelTest, TheApprovalWaitChecksOncePerIntervalUntilAnotherAnswer) {
  const auto model = makeModel();
  service_->answers(refusal(PersonalUpdateError::pending));
  model->check();
  drain();
  EXPECT_EQ(model->phase(), Phase::pending);
  EXPECT_EQ(model->message(), kPending);
  EXPECT_EQ(service_->count("check"), 1u);

  advance(4s);
  EXPECT_EQ(service_->count("check"), 1u);
  advance(1s);
  EXPECT_EQ(service_->count("check"), 2u);
  for (int round = 0; round < 3; ++round) advance(5s);
  EXPECT_EQ(service_->count("check"), 5u);  // one poll, however often it hears "pending"

  // A check during the wait replaces the poll: still one request per round.
  model->check();
  drain();
  EXPECT_EQ(service_->count("check"), 6u);
  advance(5s);
  EXPECT_EQ(service_->count("check"), 7u);

  service_->answers(refusal(PersonalUpdateError::network));
  advance(5s);
  EXPECT_EQ(service_->count("check"), 8u);
  EXPECT_EQ(model->phase(), Phase::failed);
  EXPECT_EQ(model->message(), "업데이트 서버에 연결하지 못했습니다. 다시 시도해 주세요.");
  for (int round = 0; round < 4; ++round) advance(5s);
  EXPECT_EQ(service_->count("check"), 8u);
}

TEST_F(PersonalUpdateModelTest, TheApprovalWaitEndsWithAnOfferOrWithTheModel) {
  auto model = makeModel();
  service_->answers(refusal(PersonalUpdateError::pending));
  model->check();
  drain();
  service_->answers(offering(personalOffer(43)));
  advance(5s);
  EXPECT_EQ(model->phase(), Phase::available);
  for (int round = 0; round < 3; ++round) advance(5s);
  EXPECT_EQ(service_->count("check"), 2u);

  service_->answers(refusal(PersonalUpdateError::pending));
  model->check();
  drain();
  EXPECT_EQ(service_->count("check"), 3u);
  model.reset();
  for (int round = 0; round < 3; ++round) advance(5s);
  EXPECT_EQ(service_->count("check"), 3u);
}

TEST_F(PersonalUpdateModelTest, AHandedOffInstallationIgnoresStartsAndCancelAndShowsTheInstallerFailure) {
  const auto model = offeredModel();
  model->install();
  ASSERT_TRUE(settled(*model));
  ASSERT_EQ(model->phase(), Phase::installing);
  EXPECT_EQ(model->message(), "업데이트를 설치한 뒤 앱을 다시 엽니다…");
  EXPECT_EQ(messages_, (std::vector<QString>{"업데이트를 다운로드하고 있습니다…", "업데이트를 검증하고 있습니다…",
                                             "업데이트를 설치한 뒤 앱을 다시 엽니다…"}));
  EXPECT_EQ(staging_->helper, installation_->root / "Applications/Tarnwick.app/Contents/Helpers/Tarnwick Updater");
  EXPECT_EQ(staging_->destination, *installation_->operation / "candidate");
  EXPECT_EQ(installation_->handedCandidate, staging_->result.value());
  EXPECT_EQ(installation_->handedRelease->version.build, 43);
  EXPECT_TRUE(fs::exists(*installation_->operation));  // the installer's now

  service_->asked.clear();
  model->check();
  model->enroll();
  model->cancel();
  drain();
  EXPECT_TRUE(service_->asked.empty());
  EXPECT_EQ(staging_->cancels, 0);
  EXPECT_EQ(model->phase(), Phase::installing);

  // The installer ends on its watcher's thread.
  std::thread([completion = installation_->completion] { completion(4242, 0); }).join();
  drain();
  EXPECT_EQ(model->phase(), Phase::installing);
  std::thread([completion = installation_->completion] { completion(4242, 1); }).join();
  EXPECT_TRUE(testing::spinUntil([&] { return model->phase() == Phase::failed; }));
  EXPECT_EQ(model->message(), kInstallationFailed);
}

// Each way an installation stops short of the hand-off, with what it leaves.
TEST_F(PersonalUpdateModelTest, AnInstallationThatStopsShortShowsWhyAndRemovesItsFolder) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after the first offer
    Phase phase;
    QString message;
    bool staged;
  };
  const auto recheck = [this](PersonalUpdateResult<PersonalUpdateReply> answer) {
    return [this, answer] { service_->answers(answer); };
  };
  const auto fileError = [](std::errc error) { return Unexpected{PersonalUpdateFailure(std::make_error_code(error))}; };
  const QString wrongSignature = "업데이트의 서명 또는 버전이 올바르지 않습니다.";
  const std::vector<Case> cases{
      {"a newer offer", recheck(offering(personalOffer(44))), Phase::available, "새 버전 0.1.44을 사용할 수 있습니다.",
       false},
      {"another digest", recheck(offering(personalOffer(43, 'B'))), Phase::failed, wrongSignature, false},
      {"no release", recheck(offering(std::nullopt)), Phase::failed, "아직 게시된 개인용 업데이트가 없습니다.", false},
      {"pending again", recheck(refusal(PersonalUpdateError::pending)), Phase::pending, kPending, false},
      {"unsigned running copy",
       [this] { installation_->signature = personalUpdateFailure(PersonalUpdateError::verification); }, Phase::failed,
       wrongSignature, false},
      {"download", [this] { staging_->result = Unexpected{PersonalUpdateError::download}; }, Phase::failed,
       "업데이트를 다운로드하지 못했습니다.", true},
      {"candidate refused", [this] { installation_->candidate = personalUpdateFailure(PersonalUpdateError::verification); },
       Phase::failed, wrongSignature, true},
      {"candidate's file error", [&] { installation_->candidate = fileError(std::errc::io_error); }, Phase::failed,
       kInstallationFailed, true},
      {"hand-off's file error", [&] { installation_->handoff = fileError(std::errc::no_such_file_or_directory); },
       Phase::failed, kInstallationFailed, true},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    *installation_ = testing::FakeInstallation{.root = installation_->root};
    *staging_ = testing::FakeStaging::Script{.result = installation_->root / "staged/Quorvane.app"};
    const auto model = offeredModel();
    one.arrange();
    model->install();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->phase(), one.phase);
    EXPECT_EQ(model->message(), one.message);
    EXPECT_EQ(staging_->runs, one.staged ? 1 : 0);
    EXPECT_EQ(installation_->operationsMade, one.staged ? 1 : 0);
    if (installation_->operation) EXPECT_FALSE(fs::exists(*installation_->operation));
  }
}

TEST_F(PersonalUpdateModelTest, AnInstallationRunsOnlyFromTheApplicationsFolder) {
  auto seams = testing::fakeSeams(service_, installation_, staging_, clock_);
  seams.bundle = installation_->root / "Downloads/Tarnwick.app";
  PersonalUpdateModel model(testing::personalConfiguration(), testing::kInstalledBuild, false, std::move(seams));
  service_->answers(offering(personalOffer(43)));
  model.check();
  drain();
  ASSERT_EQ(model.phase(), Phase::available);
  model.install();
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.phase(), Phase::failed);
  EXPECT_EQ(model.message(), "업데이트하려면 응용프로그램 폴더에 설치된 앱을 열어 주세요.");
  EXPECT_EQ(service_->count("check"), 1u);
  EXPECT_EQ(staging_->runs, 0);
  EXPECT_EQ(installation_->signatureChecks, 0);
}

TEST_F(PersonalUpdateModelTest, CancellingADownloadStopsTheRunnerAndDropsWhatArrivesLater) {
  const auto model = offeredModel();
  staging_->hold = true;
  staging_->percentages = {0, 30};
  model->install();
  ASSERT_TRUE(testing::spinUntil([&] { return staging_->runs == 1 && model->progress() == 30; }));
  ASSERT_TRUE(installation_->operation);
  EXPECT_TRUE(fs::exists(*installation_->operation));

  model->cancel();
  EXPECT_EQ(staging_->cancels, 1);
  EXPECT_EQ(model->phase(), Phase::downloading);
  EXPECT_EQ(model->message(), "업데이트를 다운로드하고 있습니다…");

  std::thread([progress = staging_->progress] { progress(80); }).join();
  staging_->result = Unexpected{PersonalUpdateError::cancelled};
  staging_->finish();
  ASSERT_TRUE(testing::spinUntil([&] { return !fs::exists(*installation_->operation); }));
  drain();
  EXPECT_EQ(model->progress(), 30);
  EXPECT_EQ(model->phase(), Phase::downloading);
  EXPECT_EQ(model->message(), "업데이트를 다운로드하고 있습니다…");
  EXPECT_EQ(installation_->candidateChecks, 0);
}

TEST_F(PersonalUpdateModelTest, TheLastResultIsReadOnlyWhenItIsExactlyWhatTheInstallerWrites) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string padded = R"({"schema":1,"success":false})";
  for (const auto& [name, bytes] : std::vector<Case>{
           {"1,025 bytes", padded + std::string(1'025 - padded.size(), ' ')},
           {"schema 2", R"({"schema":2,"success":false})"},
           {"schema as text", R"({"schema":"1","success":false})"},
           {"success as text", R"({"schema":1,"success":"yes"})"},
           {"no success", R"({"schema":1})"},
           {"duplicate member", R"({"schema":1,"success":true,"success":false})"},
           {"not an object", "[1]"},
       }) {
    SCOPED_TRACE(name);
    const auto model = makeModel();
    writeResult(bytes);
    EXPECT_FALSE(model->consumeInstallationFailure());
    EXPECT_EQ(testing::fileContents(resultFile()), bytes);
    EXPECT_EQ(model->phase(), Phase::checking);
  }

  // Neither a link to a good file nor a FIFO is read (and the FIFO does not
  // hold the main thread).
  fs::remove(resultFile());
  std::ofstream(installation_->root / "elsewhere.json") << padded;
  fs::create_symlink(installation_->root / "elsewhere.json", resultFile());
  EXPECT_FALSE(makeModel()->consumeInstallationFailure());
  EXPECT_TRUE(fs::is_symlink(resultFile()));
  fs::remove(resultFile());
  ASSERT_EQ(::mkfifo(resultFile().c_str(), 0600), 0);
  EXPECT_FALSE(makeModel()->consumeInstallationFailure());
  fs::remove(resultFile());
  EXPECT_FALSE(makeModel()->consumeInstallationFailure());

  const auto model = makeModel();
  writeResult(padded + std::string(1'024 - padded.size(), '\n'));
  EXPECT_TRUE(model->consumeInstallationFailure());
  EXPECT_FALSE(fs::exists(resultFile()));
  EXPECT_EQ(model->phase(), Phase::failed);
  EXPECT_EQ(model->message(), kInstallationFailed);

  const auto succeeded = makeModel();
  writeResult(R"({"schema":1,"success":true})");
  EXPECT_FALSE(succeeded->consumeInstallationFailure());
  EXPECT_FALSE(fs::exists(resultFile()));
  EXPECT_EQ(succeeded->phase(), Phase::checking);
  EXPECT_EQ(succeeded->message(), kChecking);
}

}  // namespace
}  // namespace tw
