#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/desk_signals.hpp"
#include "desk/desk_storage.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kOtherMacSaved[] = "다른 Mac에서 저장한 배치가 있습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요.";

std::string jobID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A display settings model whose busy and preview flags a test sets.
class WorkerSettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool previewActive() const override { return preview; }
  bool preview = false;
};

class DeskRequestWorker : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    clock_.setWall(std::chrono::seconds(1'800'000'000));
  }

  // The coordinator's model: its applies and shared-desk reads are the
  // test's, and each apply records the job it runs for.
  ModelEnvironment workerEnvironment() {
    auto given = environment();
    given.services.apply = [this](QuorvaneModel& model, LayoutApplyRequest request,
                                  ControlContext context) -> QCoro::Task<bool> {
      applied_.push_back(model.currentApplyingDeskEditID.value_or("?"));
      if (applyWrites_) {
        if (auto remembered = model.rememberProfile(request.screens, std::nullopt, std::nullopt, context);
            !remembered) {
          model.error = remembered.error().errorDescription();
          co_return false;
        }
      }
      co_return applySucceeds_;
    };
    given.services.synchronizeDesk = [this](QuorvaneModel&, ControlContext)
        -> QCoro::Task<Expected<void, ModelError>> {
      ++synchronizations_;
      if (synchronizationFailure_) co_return Unexpected{ModelError(QuorvaneError(*synchronizationFailure_))};
      co_return Expected<void, ModelError>();
    };
    given.services.reconcilePendingDeskEdit = [this](QuorvaneModel&, bool, std::optional<std::string>,
                                                     ControlContext) -> QCoro::Task<bool> {
      ++reconciles_;
      co_return true;
    };
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto made = std::make_unique<WorkerSettings>(&owner);
      settings_ = made.get();
      return made;
    };
    return given;
  }

  QuorvaneModel& coordinator() { return make(false, std::nullopt, workerEnvironment()); }

  DeskStorage store() const { return DeskStorage(storage_, DeskStorage::defaultNotifier(), clock_); }

  DeskEdit layoutEdit(int n, std::optional<std::string> intent = std::nullopt) const {
    DeskEdit edit;
    edit.id = jobID(n);
    edit.baseRevision = "empty";
    edit.intent = std::move(intent);
    edit.screens = {makePrimaryScreen("B", "B1", {0, 0, 1920, 1080})};
    edit.aliases[edit.screens[0].physicalID] = "From B";
    return edit;
  }

  DeskEdit namesEdit(int n) const {
    DeskEdit edit;
    edit.id = jobID(n);
    edit.baseRevision = "empty";
    edit.intent = "names";
    edit.names = SharedNamesEdit{.base = {}, .desired = {{"edid:B:B1", "Wide"}}};
    edit.aliases = edit.names->desired;
    return edit;
  }

  void submit(const DeskEdit& edit) { ASSERT_TRUE(store().submit(edit)) << edit.id; }

  // Writes a job file as it is, past the store's admission.
  void writeJob(const DeskJob& job) {
    ASSERT_TRUE(store().nextPending());  // makes the queue folder
    const auto file = std::filesystem::path(storage_) / "desk-edits" / (job.edit.id + ".json");
    std::ofstream(file, std::ios::trunc) << json::encode(job, DateForm::referenceSeconds);
    ::chmod(file.c_str(), 0600);
  }

  DeskJob stored(int n) const {
    auto job = store().job(jobID(n));
    EXPECT_TRUE(job) << (job ? "" : job.error().message);
    return job ? *job : DeskJob{};
  }

  void run(QuorvaneModel& model) {
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> running, std::shared_ptr<bool> flag) -> QCoro::Task<> {
      co_await running;
      *flag = true;
    }(model.processDeskRequests({}), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }));
  }

  // The outcomes in "operation-timing.json".
  std::vector<std::string> timedOutcomes() const {
    std::vector<std::string> out;
    const auto bytes = platform::readFileContents(storage_ + "/operation-timing.json");
    if (!bytes) return out;
    for (const auto& record : json::Json::parse(*bytes)) out.push_back(record["outcome"].get<std::string>());
    return out;
  }

  std::vector<std::string> applied_;
  bool applySucceeds_ = true;
  bool applyWrites_ = true;
  int synchronizations_ = 0;
  std::optional<std::string> synchronizationFailure_;
  int reconciles_ = 0;
  WorkerSettings* settings_ = nullptr;
};

TEST_F(DeskRequestWorker, AnAdoptObservedJobIsAlwaysRefusedAndTheDraftStays) {
  auto& model = coordinator();
  const std::vector<Screen> draft{makePrimaryScreen("A", "A1", {0, 0, 1920, 1080})};
  model.screens = draft;
  model.aliases = std::map<std::string, std::string>{{"edid:A:A1", "Here"}};
  submit(layoutEdit(1, "adoptObserved"));
  run(model);
  const auto job = stored(1);
  EXPECT_EQ(job.state, "failed");
  EXPECT_EQ(job.error, "외부 변경은 저장된 배치를 바꾸지 않습니다. Tarnwick를 업데이트해 주세요.");
  EXPECT_EQ(model.error.get(), job.error);
  EXPECT_EQ(model.screens.get(), draft);
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{"edid:A:A1", "Here"}}));
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(timedOutcomes(), std::vector<std::string>{"failed"});
  EXPECT_FALSE(model.processingDeskRequest);
  EXPECT_FALSE(model.currentApplyingDeskEditID);
  EXPECT_FALSE(model.activeDeskTiming);
}

TEST_F(DeskRequestWorker, ANamesJobCommitsTheNamesAndEndsAppliedEvenWhenTheReadAfterwardsFails) {
  const struct {
    const char* name;
    std::optional<std::string> synchronizationFailure;
    std::string timing;
  } cases[] = {
      {"read succeeds", std::nullopt, "applied"},
      {"read fails", "공유 배치를 읽지 못했습니다.", "failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    synchronizationFailure_ = c.synchronizationFailure;
    auto& model = coordinator();
    model.error = std::nullopt;
    submit(namesEdit(n));
    run(model);
    const auto job = stored(n);
    EXPECT_EQ(job.state, "applied");
    EXPECT_EQ(job.error, c.synchronizationFailure);
    EXPECT_EQ(model.error.get(), c.synchronizationFailure);
    EXPECT_EQ(timedOutcomes().back(), c.timing);
    const auto profile = model.committedProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->aliases.at("edid:B:B1"), "Wide");
    EXPECT_FALSE(model.processingDeskRequest);
  }
  EXPECT_EQ(synchronizations_, 2);
}

TEST_F(DeskRequestWorker, ANamesJobWithoutNamesFails) {
  auto& model = coordinator();
  auto edit = namesEdit(1);
  edit.names.reset();
  writeJob(DeskJob{edit, "pending", std::nullopt, Date::fromUnixSeconds(1'800'000'000)});
  run(model);
  const auto job = stored(1);
  EXPECT_EQ(job.state, "failed");
  EXPECT_EQ(job.error, "이름 변경 내용이 없습니다.");
  EXPECT_EQ(model.error.get(), job.error);
  EXPECT_EQ(synchronizations_, 0);
  EXPECT_EQ(timedOutcomes(), std::vector<std::string>{"failed"});
}

TEST_F(DeskRequestWorker, ALayoutJobOnAStaleRevisionFailsWithoutReachingAnyMac) {
  auto& model = coordinator();
  submit(layoutEdit(1));
  // Another Mac's save lands after the edit was queued.
  write("profiles/Desk.json", "{\"name\":\"Desk\",\"positions\":{},\"aliases\":{},\"peers\":[],\"updatedAt\":0}");
  write("preferences.json", "{\"name\":\"Desk\",\"positions\":{},\"aliases\":{},\"peers\":[],\"updatedAt\":0}");
  run(model);
  const auto job = stored(1);
  EXPECT_EQ(job.state, "failed");
  EXPECT_EQ(job.error, kOtherMacSaved);
  EXPECT_TRUE(applied_.empty());
  EXPECT_TRUE(routed_.empty());
  EXPECT_FALSE(model.processingDeskRequest);
}

TEST_F(DeskRequestWorker, AnAppliedLayoutJobIsRecordedInTheSavedProfile) {
  auto& model = coordinator();
  submit(layoutEdit(1));
  run(model);
  EXPECT_EQ(applied_, std::vector<std::string>{jobID(1)});
  const auto job = stored(1);
  EXPECT_EQ(job.state, "applied");
  EXPECT_FALSE(job.error);
  const auto profile = model.committedProfile();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->appliedDeskEditID, jobID(1));
  // The names travelled with the arrangement.
  EXPECT_EQ(profile->aliases.at("edid:B:B1"), "From B");
  EXPECT_EQ(timedOutcomes(), std::vector<std::string>{"applied"});
  EXPECT_FALSE(model.currentApplyingDeskEditID);
}

TEST_F(DeskRequestWorker, AFailedPairingFailsTheJobWithTheModelsErrorAndReleasesTheModel) {
  auto& model = coordinator();
  const std::vector<Screen> draft{makePrimaryScreen("A", "A1", {0, 0, 1920, 1080})};
  model.screens = draft;
  auto edit = layoutEdit(1, "pairIdentity");
  edit.oldPhysicalID = "edid:B:B1";
  edit.newPhysicalID = "unregistered:B:B2";
  submit(edit);
  // This Mac's helper cannot be read, so the pairing cannot be checked.
  answers_[""] = [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    co_return Unexpected{ModelError(QuorvaneError("helper gone"))};
  };
  const auto revision = model.revision;
  run(model);
  const auto job = stored(1);
  EXPECT_EQ(job.state, "failed");
  ASSERT_TRUE(job.error);
  EXPECT_EQ(model.error.get(), job.error);
  EXPECT_GT(model.revision, revision);
  EXPECT_FALSE(model.busy.get());
  EXPECT_EQ(model.screens.get(), draft);
  EXPECT_TRUE(applied_.empty());
}

TEST_F(DeskRequestWorker, OnlyACommitToTheDataDirectoryIsAnnounced) {
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter center(*bus);
  int committed = 0;
  ASSERT_TRUE(center.observe(std::string(DeskSignals::committed), [&](const auto&) { ++committed; }));
  ASSERT_TRUE(center.observe(std::string(DeskSignals::remoteChanged), [&](const auto&) { committed += 100; }));
  const auto announcedAfter = [&](QuorvaneModel& model, const std::filesystem::path& folder, int n) {
    committed = 0;
    EXPECT_TRUE(DeskStorage(folder, DeskStorage::defaultNotifier(), clock_).submit(layoutEdit(n)));
    run(model);
    EXPECT_EQ(applied_.size(), static_cast<size_t>(n));
    // The other signal marks the end of what was posted before it.
    DeskSignals::post(DeskSignals::remoteChanged);
    EXPECT_TRUE(spinUntil([&] { return committed >= 100; }));
    return committed - 100;
  };
  // Applies that store nothing themselves: what arrives is the worker's.
  applyWrites_ = false;
  auto& elsewhere = coordinator();
  EXPECT_EQ(announcedAfter(elsewhere, storage_, 1), 0);
  auto inData = std::make_unique<QuorvaneModel>(std::nullopt, std::nullopt, std::nullopt, false, workerEnvironment());
  EXPECT_EQ(inData->storage, dataDirectory());
  EXPECT_EQ(announcedAfter(*inData, dataDirectory(), 2), 1);
}

TEST_F(DeskRequestWorker, OneJobARunOldestFirst) {
  auto& model = coordinator();
  applyWrites_ = false;
  submit(layoutEdit(2));
  advance(1s);
  submit(layoutEdit(1));
  submit(layoutEdit(3));  // as old as job 1: the identifier decides
  run(model);
  EXPECT_EQ(applied_, std::vector<std::string>{jobID(2)});
  EXPECT_EQ(stored(1).state, "pending");
  run(model);
  run(model);
  EXPECT_EQ(applied_, (std::vector<std::string>{jobID(2), jobID(1), jobID(3)}));
}

TEST_F(DeskRequestWorker, AJobWaitingLongerThanTwoMinutesExpires) {
  auto& model = coordinator();
  submit(layoutEdit(1));
  advance(121s);
  run(model);
  const auto job = stored(1);
  EXPECT_EQ(job.state, "expired");
  EXPECT_EQ(job.error, "배치 요청이 만료되었습니다. 다시 적용해 주세요.");
  EXPECT_TRUE(applied_.empty());
}

TEST_F(DeskRequestWorker, AJobLeftApplyingByAnEndedProcessFailsAtTheFirstRun) {
  submit(layoutEdit(1));
  ASSERT_TRUE(store().mark(jobID(1), "applying", std::nullopt));
  auto& model = coordinator();
  run(model);
  const auto job = stored(1);
  EXPECT_EQ(job.state, "failed");
  EXPECT_EQ(job.error, "Mac이 다시 시작되어 적용을 완료하지 못했습니다. 저장된 배치를 확인한 뒤 다시 적용해 주세요.");
  EXPECT_TRUE(model.recoveredDeskRequests);
  EXPECT_TRUE(applied_.empty());
}

TEST_F(DeskRequestWorker, TheWorkerStandsBackAndTheJobWaits) {
  const struct {
    const char* name;
    std::function<void(QuorvaneModel&, WorkerSettings&)> arrange;
    int reconciles;
  } cases[] = {
      {"settings busy", [](QuorvaneModel&, WorkerSettings& settings) { settings.setBusy(true); }, 0},
      {"settings preview", [](QuorvaneModel&, WorkerSettings& settings) { settings.preview = true; }, 0},
      {"own pending edit",
       [](QuorvaneModel& model, WorkerSettings&) { model.pendingDeskEdit = PendingDeskEdit{.address = "hub"}; }, 1},
      {"follower", [](QuorvaneModel& model, WorkerSettings&) { model.coordinatorAddress = "hub.local"; }, 0},
      {"editing locked", [](QuorvaneModel& model, WorkerSettings&) { model.busy = true; }, 0},
      {"run in progress", [](QuorvaneModel& model, WorkerSettings&) { model.processingDeskRequest = true; }, 0},
      {"checking connections", [](QuorvaneModel& model, WorkerSettings&) { model.checkingConnections = true; }, 0},
      {"drag", [](QuorvaneModel& model, WorkerSettings&) { model.dragStart["A/1"] = Frame{}; }, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reconciles_ = 0;
    auto& model = coordinator();
    model.displaySettings();
    submit(layoutEdit(++n));
    c.arrange(model, *settings_);
    run(model);
    EXPECT_EQ(stored(n).state, "pending");
    EXPECT_TRUE(applied_.empty());
    EXPECT_EQ(reconciles_, c.reconciles);
    if (std::string(c.name) == "drag") {
      EXPECT_FALSE(model.processingDeskRequest);
    }
    ASSERT_TRUE(store().cancel(jobID(n)));
  }
}

TEST_F(DeskRequestWorker, TheConnectionCheckGivesWayToSevenJobsThenRunsAgain) {
  auto& model = coordinator();
  applyWrites_ = false;
  for (int n = 1; n <= 9; ++n) submit(layoutEdit(n));
  const auto checkReads = [&] {
    const auto before = routed_.size();
    auto done = start([](QuorvaneModel& m) -> QCoro::Task<bool> {
      const ControlContext context;
      co_await m.checkConnections(m.wallDate(), false, false, context);
      co_return true;
    }(model));
    EXPECT_TRUE(finish(done, 50ms));
    return routed_.size() > before;
  };
  for (int n = 1; n <= 7; ++n) run(model);
  EXPECT_TRUE(model.deskQueueNeedsDrain);
  EXPECT_EQ(model.deskJobsBeforeGeometry, 7);
  EXPECT_FALSE(checkReads());
  run(model);
  EXPECT_EQ(model.deskJobsBeforeGeometry, 8);
  EXPECT_TRUE(checkReads());
  run(model);
  run(model);  // the queue is seen empty
  EXPECT_FALSE(model.deskQueueNeedsDrain);
  EXPECT_EQ(model.deskJobsBeforeGeometry, 0);
  EXPECT_EQ(applied_.size(), 9u);
}

}  // namespace
}  // namespace tw::testing
