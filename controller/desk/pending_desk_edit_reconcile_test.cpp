#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kReconcileCoordinator[] = "coordinator.local";
// The Mac that took the edit; the desk has moved to another coordinator since.
constexpr char kReconcileTaker[] = "taker.local";
constexpr char kReconcileWaiting[] = "다른 Mac에서 적용 결과를 확인하고 있습니다.";
constexpr char kReconcileUnsettled[] = "연결되면 다른 Mac의 적용 결과를 확인합니다.";
constexpr char kReconcileRejected[] = "배치가 적용되지 않았습니다.";
constexpr char kReconcileNotSent[] = "적용 요청을 전달하지 못했습니다.";

using ReconcileAnswer = Expected<RPCResponse, ModelError>;

ReconcileAnswer jobAnswer(const std::string& state, std::optional<std::string> reason = std::nullopt) {
  DeskJob job;
  job.state = state;
  job.error = std::move(reason);
  return RPCResponse{.ok = true, .deskJob = job};
}

ReconcileAnswer detailsAnswer(const std::string& details) { return RPCResponse{.ok = true, .details = details}; }

ReconcileAnswer unreachable() { return Unexpected{ModelError(QuorvaneError("ssh: connect refused"))}; }

// A follower whose helpers and coordinator answer from the fixture's fields,
// with the shared-desk services as fakes that keep their contracts: the
// record's removal deletes the file, then forgets the record, and fails
// leaving it; the rejected draft's preservation reads the desk and
// recomputes `dirty`; the shared-desk read counts and may fail.
class PendingDeskEditReconcile : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    answers_[""] = [this](std::string, RPCRequest) -> QCoro::Task<ReconcileAnswer> {
      if (localReadFails_) co_return unreachable();
      co_return RPCResponse{.ok = true, .snapshot = makeSnapshot("mac-a", {localScreen(0)})};
    };
    answers_[kReconcileCoordinator] = [](std::string, RPCRequest) -> QCoro::Task<ReconcileAnswer> {
      co_return RPCResponse{.ok = true,
                            .snapshot = makeSnapshot("mac-c", {makePrimaryScreen("mac-c", "C1", {3000, 0, 1920, 1080})})};
    };
    answers_[kReconcileTaker] = [this](std::string, RPCRequest request) -> QCoro::Task<ReconcileAnswer> {
      asked_.push_back(request.operation + " " + request.token.value_or(""));
      // A copy: the answer stays for the next request.
      ReconcileAnswer answer = request.operation == "cancelDeskEdit" ? cancelAnswer_ : statusAnswer_;
      co_return answer;
    };
  }

  static Screen localScreen(double y) { return makePrimaryScreen("mac-a", "A1", {0, y, 1920, 1080}); }

  // A follower that submitted its moved screen `age` seconds ago.
  QuorvaneModel& follower(std::optional<std::string> intent = std::nullopt, double age = 0) {
    std::filesystem::remove_all(std::filesystem::path(storage_) / "pending-desk-edit.json");
    auto given = environment();
    given.services.clearPendingDeskEdit = [this](QuorvaneModel& model) -> Expected<void, ModelError> {
      ++cleared_;
      if (clearFails_) return Unexpected{ModelError(QuorvaneError("Operation not permitted"))};
      std::error_code ignored;
      std::filesystem::remove(model.pendingDeskEditFile(), ignored);
      model.pendingDeskEdit.reset();
      return {};
    };
    given.services.preserveRejectedDeskDraft = [this](QuorvaneModel& model, PendingDeskEdit pending,
                                                      ControlContext context) -> QCoro::Task<> {
      preserved_.push_back(std::move(pending));
      (void)co_await model.synchronizeDesk(std::move(context));
      model.updateDirty();
    };
    given.services.readSharedDesk = [this](QuorvaneModel&, ControlContext) -> QCoro::Task<Expected<void, ModelError>> {
      ++deskReads_;
      if (deskReadFails_) co_return Unexpected{ModelError(QuorvaneError("공유 배치를 읽지 못했습니다."))};
      co_return Expected<void, ModelError>{};
    };
    auto& model = make(false, std::string(kReconcileCoordinator), std::move(given));
    model.baseline = {localScreen(0)};
    model.screens = std::vector<Screen>{localScreen(40)};
    model.aliases = std::map<std::string, std::string>{{"edid:A1", "Left"}};
    PendingDeskEdit pending = model.pendingDeskEditOfDraft(intent, std::nullopt, std::nullopt);
    pending.address = kReconcileTaker;
    pending.createdAt.secondsSinceReference -= age;
    EXPECT_TRUE(model.storePendingDeskEdit(pending));
    model.busy = true;
    return model;
  }

  std::optional<bool> follow(QuorvaneModel& model, bool cancelPending = false,
                             std::optional<std::string> failureMessage = std::nullopt) {
    auto result = start(model.reconcilePendingDeskEdit(cancelPending, std::move(failureMessage), {}));
    if (!finish(result, 100ms)) return std::nullopt;
    return *result;
  }

  std::optional<bool> storedCancelRequested(const QuorvaneModel& model) const {
    std::ifstream file(model.pendingDeskEditFile());
    if (!file) return std::nullopt;
    std::stringstream bytes;
    bytes << file.rdbuf();
    return json::Json::parse(bytes.str())["cancelRequested"].get<bool>();
  }

  std::string status(const QuorvaneModel& model) const { return "deskEditStatus " + model.pendingDeskEdit->edit.id; }
  std::string cancel(const QuorvaneModel& model) const { return "cancelDeskEdit " + model.pendingDeskEdit->edit.id; }

  ReconcileAnswer statusAnswer_ = jobAnswer("pending");
  ReconcileAnswer cancelAnswer_ = jobAnswer("cancelled");
  std::vector<std::string> asked_;
  std::vector<PendingDeskEdit> preserved_;
  int cleared_ = 0;
  int deskReads_ = 0;
  bool clearFails_ = false;
  bool deskReadFails_ = false;
  bool localReadFails_ = false;
};

TEST_F(PendingDeskEditReconcile, NothingPendingOrAStepAlreadyRunningChangesNothing) {
  auto& idle = make(false, std::string(kReconcileCoordinator));
  EXPECT_EQ(follow(idle), std::optional(true));
  EXPECT_TRUE(routed_.empty());
  EXPECT_FALSE(idle.busy.get());
  EXPECT_EQ(idle.status.get(), QuorvaneModel::initialStatus);

  auto& model = follower();
  model.reconcilingDeskEdit = true;
  model.error = std::string("shown");
  EXPECT_EQ(follow(model), std::optional(false));
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(model.reconcilingDeskEdit);
  EXPECT_TRUE(model.busy.get());
  EXPECT_EQ(model.error.get(), std::optional<std::string>("shown"));
  EXPECT_EQ(model.status.get(), QuorvaneModel::initialStatus);
}

TEST_F(PendingDeskEditReconcile, AQueuedJobIsCancelledOnceItIsAHundredAndTenSecondsOld) {
  cancelAnswer_ = jobAnswer("pending");  // the coordinator took the cancel too late to say so
  for (const double age : {109.0, 110.0}) {
    SCOPED_TRACE(age);
    asked_.clear();
    routed_.clear();
    auto& model = follower(std::nullopt, age);
    model.error = std::string("shown");
    const auto expected = age < 110 ? std::vector<std::string>{status(model)}
                                    : std::vector<std::string>{status(model), cancel(model)};
    EXPECT_EQ(follow(model), std::optional(true));
    EXPECT_EQ(asked_, expected);
    for (const auto& [address, request] : routed_) {
      if (request.operation != "snapshot") {
        EXPECT_EQ(address, kReconcileTaker);
      }
    }
    EXPECT_EQ(storedCancelRequested(model), std::optional(age >= 110));
    EXPECT_EQ(model.status.get(), kReconcileWaiting);
    EXPECT_EQ(model.pendingNotice.get(), std::optional<std::string>(kReconcileWaiting));
    EXPECT_FALSE(model.error.get());
    EXPECT_TRUE(model.busy.get());
    EXPECT_FALSE(model.reconcilingDeskEdit);
  }
}

TEST_F(PendingDeskEditReconcile, AfterTheCallerGaveUpAQueuedJobIsCancelledAtOnceButAStartedOneNever) {
  // Asked by the caller: the record is marked first, then the queued job cancelled.
  auto& model = follower();
  const std::string statusOf = status(model);
  const std::string cancelOf = cancel(model);
  EXPECT_EQ(follow(model, true, std::string(kReconcileNotSent)), std::optional(true));
  EXPECT_EQ(asked_, (std::vector<std::string>{statusOf, cancelOf}));
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kReconcileNotSent));
  EXPECT_FALSE(model.pendingDeskEdit);

  // Marked by an earlier step: a later answer "pending" is cancelled whatever the age.
  auto& again = follower();
  PendingDeskEdit record = *again.pendingDeskEdit;
  record.cancelRequested = true;
  ASSERT_TRUE(again.storePendingDeskEdit(record));
  asked_.clear();
  EXPECT_EQ(follow(again), std::optional(true));
  EXPECT_EQ(asked_.size(), 2u);

  // A job the coordinator is applying is waited for, however long it takes.
  statusAnswer_ = jobAnswer("applying");
  asked_.clear();
  auto& applying = follower(std::nullopt, 600);
  EXPECT_EQ(follow(applying, true), std::optional(true));
  EXPECT_EQ(asked_, std::vector<std::string>{status(applying)});
  EXPECT_EQ(storedCancelRequested(applying), std::optional(true));
  EXPECT_EQ(applying.status.get(), kReconcileWaiting);
  EXPECT_TRUE(applying.busy.get());
}

TEST_F(PendingDeskEditReconcile, AnArrangementTheCoordinatorTookBecomesTheBaseline) {
  const struct {
    std::optional<std::string> intent;
    std::string state;
    std::string status;
  } cases[] = {
      {std::nullopt, "applied", "저장한 위치를 적용했습니다."},
      {std::nullopt, "saved", "배치를 저장했습니다. 화면 이동 연결은 아직 준비 중입니다."},
      {"pairIdentity", "applied", "기억된 화면을 연결했습니다."},
      {"pairOfflineIdentity", "saved", "기억된 화면을 연결했습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intent.value_or("arrangement") + " " + c.state);
    cleared_ = deskReads_ = 0;
    statusAnswer_ = jobAnswer(c.state);
    auto& model = follower(c.intent);
    model.animationEnabled = true;
    model.autoRestorePending = true;
    model.restoreMonitor.failures = 3;
    model.lastApplyOutcome = "failed";
    model.pendingNotice = std::string("waiting");
    model.error = std::string("shown");
    Screen away = makeScreen("mac-a", "A9", {-2000, 0, 1920, 1080});
    away.physicalID = "edid:A9";
    away.connected = false;
    model.deferredDisplayEdits["edid:A9"] = {away, away};

    EXPECT_EQ(follow(model), std::optional(true));
    EXPECT_EQ(deskReads_, 1);
    EXPECT_EQ(cleared_, 1);
    EXPECT_FALSE(model.pendingDeskEdit);
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(model.status.get(), c.status);
    EXPECT_FALSE(model.pendingNotice.get());
    EXPECT_FALSE(model.error.get());
    EXPECT_EQ(model.lastApplyOutcome, c.state);
    EXPECT_FALSE(model.autoRestorePending.get());
    EXPECT_EQ(model.restoreMonitor, RestoreMonitor{});
    EXPECT_TRUE(model.deferredDisplayEdits.empty());
    // The observed arrangement, presented with animation, is the baseline now.
    ASSERT_FALSE(model.baseline.empty());
    EXPECT_EQ(model.baseline.front().frame, localScreen(0).frame);
    EXPECT_EQ(model.screens.get(), model.baseline);
    EXPECT_EQ(model.screens.hint().kind, AnimationHint::Kind::animated);
    EXPECT_EQ(model.baselineAliases, model.aliases.get());
    EXPECT_FALSE(model.dirty.get());
  }
}

TEST_F(PendingDeskEditReconcile, ANamesEditSettlesIntoTheNamesEditor) {
  statusAnswer_ = jobAnswer("applied");
  auto& saved = follower(std::string("names"));
  saved.nameSaveError = std::string("earlier failure");
  EXPECT_EQ(follow(saved), std::optional(true));
  EXPECT_EQ(deskReads_, 1);
  EXPECT_FALSE(saved.pendingDeskEdit);
  EXPECT_EQ(saved.status.get(), "이름을 저장했습니다.");
  EXPECT_FALSE(saved.nameSaveError.get());
  EXPECT_FALSE(saved.busy.get());

  statusAnswer_ = jobAnswer("failed", std::string("이름이 너무 깁니다."));
  auto& refused = follower(std::string("names"));
  EXPECT_EQ(follow(refused), std::optional(true));
  EXPECT_EQ(refused.nameSaveError.get(), std::optional<std::string>("이름이 너무 깁니다."));
  EXPECT_EQ(refused.error.get(), refused.nameSaveError.get());
}

TEST_F(PendingDeskEditReconcile, ARejectedEditKeepsTheDraftAndSaysWhy) {
  const struct {
    const char* name;
    ReconcileAnswer answer;
    std::optional<std::string> message;
    std::string error;
  } cases[] = {
      {"failed with a reason", jobAnswer("failed", std::string("E")), std::string("M"), "E"},
      {"expired", jobAnswer("expired"), std::nullopt, "배치가 적용되지 않았습니다. 편집한 배치는 그대로 유지했습니다."},
      {"cancelled, with a message", jobAnswer("cancelled"), std::string("M"), "M"},
      {"cancelled", jobAnswer("cancelled"), std::nullopt, "적용 요청을 취소했습니다. 편집한 배치는 그대로 유지했습니다."},
      {"missing, with a message", detailsAnswer("missing"), std::string(kReconcileNotSent), kReconcileNotSent},
      {"missing", detailsAnswer("missing"), std::nullopt,
       "적용 요청이 전달되지 않았습니다. 편집한 배치는 그대로 유지했습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    preserved_.clear();
    statusAnswer_ = c.answer;
    auto& model = follower();
    const PendingDeskEdit record = *model.pendingDeskEdit;
    model.pendingNotice = std::string("waiting");
    EXPECT_EQ(follow(model, false, c.message), std::optional(true));
    EXPECT_EQ(preserved_, std::vector<PendingDeskEdit>{record});
    EXPECT_FALSE(model.pendingDeskEdit);
    EXPECT_FALSE(std::filesystem::exists(model.pendingDeskEditFile()));
    EXPECT_EQ(model.status.get(), kReconcileRejected);
    EXPECT_EQ(model.error.get(), std::optional(c.error));
    EXPECT_FALSE(model.pendingNotice.get());
    EXPECT_FALSE(model.busy.get());
  }
}

TEST_F(PendingDeskEditReconcile, AStepThatCannotCompleteKeepsTheRecordMarkedForCancellation) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool cancelPending = false;
  } cases[] = {
      {"coordinator unreachable", [this] { statusAnswer_ = unreachable(); }},
      {"neither job nor missing", [this] { statusAnswer_ = detailsAnswer("busy"); }},
      {"cancel answered without a job", [this] { cancelAnswer_ = detailsAnswer("cancelled"); }, true},
      {"cancel unreachable", [this] { cancelAnswer_ = unreachable(); }, true},
      {"unknown state", [this] { statusAnswer_ = jobAnswer("bogus"); }},
      {"record not removable", [this] {
         statusAnswer_ = jobAnswer("failed");
         clearFails_ = true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statusAnswer_ = jobAnswer("pending");
    cancelAnswer_ = jobAnswer("cancelled");
    clearFails_ = false;
    c.prepare();
    auto& model = follower();
    model.error = std::string("shown");
    EXPECT_EQ(follow(model, c.cancelPending), std::optional(false));
    ASSERT_TRUE(model.pendingDeskEdit);
    EXPECT_TRUE(model.pendingDeskEdit->cancelRequested);
    EXPECT_EQ(storedCancelRequested(model), std::optional(true));
    EXPECT_FALSE(model.error.get());
    EXPECT_EQ(model.status.get(), kReconcileUnsettled);
    EXPECT_EQ(model.pendingNotice.get(), std::optional<std::string>(kReconcileUnsettled));
    EXPECT_TRUE(model.busy.get());
    EXPECT_FALSE(model.reconcilingDeskEdit);
  }

  // A record that cannot be stored: nothing is asked, and the failure
  // step's own store fails quietly.
  asked_.clear();
  auto& model = follower();
  std::filesystem::remove(model.pendingDeskEditFile());
  std::filesystem::create_directories(model.pendingDeskEditFile() / "held");
  EXPECT_EQ(follow(model, true), std::optional(false));
  EXPECT_TRUE(asked_.empty());
  ASSERT_TRUE(model.pendingDeskEdit);
  EXPECT_FALSE(model.pendingDeskEdit->cancelRequested);
  EXPECT_EQ(model.status.get(), kReconcileUnsettled);
  EXPECT_TRUE(model.busy.get());
}

TEST_F(PendingDeskEditReconcile, AnAppliedEditThatCannotBeTakenInKeepsTheSubmittedDraft) {
  statusAnswer_ = jobAnswer("applied");
  const struct {
    const char* name;
    bool deskFails;
    bool displaysFail;
  } cases[] = {{"shared desk unread", true, false}, {"displays unread", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deskReadFails_ = c.deskFails;
    localReadFails_ = c.displaysFail;
    auto& model = follower();
    // The record carries a deferred edit of a display that is away.
    PendingDeskEdit record = *model.pendingDeskEdit;
    Screen away = makeScreen("mac-a", "A9", {-2000, 0, 1920, 1080});
    away.physicalID = "edid:A9";
    away.connected = false;
    Screen awayMoved = away;
    awayMoved.frame.y = 300;
    record.edit.deferredEdits = std::vector<Screen>{awayMoved};
    record.deferredBaseline = std::vector<Screen>{away};
    ASSERT_TRUE(model.storePendingDeskEdit(record));
    // Work of the main thread moved the draft on meanwhile.
    model.screens = std::vector<Screen>{localScreen(900)};
    model.aliases = std::map<std::string, std::string>{};
    model.baseline = {localScreen(500)};
    model.baselineAliases = {{"edid:A1", "Other"}};

    EXPECT_EQ(follow(model), std::optional(false));
    EXPECT_EQ(model.screens.get(), record.edit.screens);
    EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{"edid:A1", "Left"}}));
    EXPECT_EQ(model.baseline, record.baseline);
    EXPECT_EQ(model.baselineAliases, record.baselineAliases);
    ASSERT_EQ(model.deferredDisplayEdits.count("edid:A9"), 1u);
    EXPECT_EQ(model.deferredDisplayEdits["edid:A9"].draft.frame.y, 300);
    EXPECT_TRUE(model.dirty.get());
    ASSERT_TRUE(model.pendingDeskEdit);
    EXPECT_EQ(model.status.get(), kReconcileUnsettled);

    // The next step, with everything readable, settles it.
    deskReadFails_ = localReadFails_ = false;
    EXPECT_EQ(follow(model), std::optional(true));
    EXPECT_FALSE(model.pendingDeskEdit);
    EXPECT_EQ(model.status.get(), "저장한 위치를 적용했습니다.");
  }
}

}  // namespace
}  // namespace tw::testing
