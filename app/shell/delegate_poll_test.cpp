#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>

#include "app/local_mcp/local_mcp_environment.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "app/shell/testing_delegate.hpp"
#include "contracts/shortcut_settings.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::DelegateTest;

class FailingBroker : public LocalMCPBroker {
 public:
  using LocalMCPBroker::LocalMCPBroker;
  Expected<void, QuorvaneError> start() override { return Unexpected{QuorvaneError("socket in use")}; }
};

class CountingRemoteMac : public RemoteMacController {
 public:
  using RemoteMacController::RemoteMacController;
  QCoro::Task<> start() override {
    ++*starts;
    co_return;
  }
  QCoro::Task<> close() override {
    ++*closes;
    co_return;
  }
  std::shared_ptr<int> starts = std::make_shared<int>(0);
  std::shared_ptr<int> closes = std::make_shared<int>(0);
};

class DelegatePollTest : public DelegateTest {
 protected:
  // A model whose desk queue waits for `deskGate_` when one is set.
  QuorvaneModel& pollModel(std::optional<std::string> coordinator = std::nullopt, bool settingsClient = false) {
    ModelEnvironment given = delegateModelEnvironment();
    given.services.processDeskRequests = [this](QuorvaneModel&, ControlContext) -> QCoro::Task<> {
      ++deskRuns_;
      if (deskGate_) co_await deskGate_->done();
    };
    given.services.cleanupTransactions = [this](QuorvaneModel&, ControlContext) -> QCoro::Task<> {
      ++cleanups_;
      co_return;
    };
    return make(settingsClient, std::move(coordinator), std::move(given));
  }

  QuorvaneDelegateEnvironment pollEnvironment() {
    QuorvaneDelegateEnvironment given = delegateEnvironment();
    given.updatePermissionContext = [this](const AppPermissionContext& context) { contexts_.push_back(context); };
    given.makeLocalMCP = [this](QuorvaneModel& owner, NativeActionServices::Allowed allowed,
                                NativeActionServices::Menu menu, NotificationDismissController& notifications)
        -> std::unique_ptr<LocalMCPBroker> {
      ++brokersMade_;
      if (brokerFails_) return std::make_unique<FailingBroker>(owner, allowed, menu, notifications);
      if (realBrokerDirectory_) {
        LocalMCPEnvironment environment;
        environment.directory = *realBrokerDirectory_;
        environment.rootID = "com.vesk.Quorvane";
        environment.root = "/nowhere/Tarnwick.app";
        environment.endpoint = *realBrokerDirectory_ + ".sock";
        environment.panelHost = [] { return std::optional<std::string>(); };
        return std::make_unique<LocalMCPBroker>(owner, allowed, menu, notifications, std::move(environment));
      }
      return std::make_unique<testing::StandInBroker>(owner, allowed, menu, notifications);
    };
    given.makeRemoteMac = [this](QuorvaneModel& owner, NativeActionServices::Allowed allowed,
                                 NativeActionServices::Menu menu, NotificationDismissController& notifications) {
      ++remotesMade_;
      auto made = std::make_unique<CountingRemoteMac>(owner, allowed, menu, notifications);
      remoteStarts_ = made->starts;
      remoteCloses_ = made->closes;
      return made;
    };
    return given;
  }

  QuorvaneDelegate& pollDelegate(QuorvaneModel& model) {
    QuorvaneDelegate& delegate = makeDelegate(pollEnvironment());
    delegate.setModel(&model);
    return delegate;
  }

  static QCoro::Task<bool> pollRun(QuorvaneDelegate& delegate) {
    co_await delegate.pollChanges();
    co_return true;
  }

  // One run, and the reads it started.
  void run(QuorvaneDelegate& delegate) {
    auto ended = start(pollRun(delegate));
    // The shortcut merge of a read works on a queue of its own.
    ASSERT_TRUE(testing::spinUntil([&] { return delegate.observationReads.empty(); }));
    drain();
    ASSERT_TRUE(ended->has_value());
  }

  static Answer stampAnswer(HostObservationStamp stamp) {
    return [stamp](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return RPCResponse{.ok = true, .observationStamp = stamp};
    };
  }
  static HostObservationStamp stamp(std::string geometry = "g1") {
    HostObservationStamp made;
    made.session = "s1";
    made.settings = "c1";
    made.geometry = geometry.empty() ? std::nullopt : std::optional<std::string>(geometry);
    made.desk = "d1";
    return made;
  }

  std::set<std::string> stampHosts() const {
    std::set<std::string> hosts;
    for (const auto& [address, request] : routedOperation("observationStamp")) hosts.insert(address);
    return hosts;
  }

  std::optional<TaskHandle> deskGate_;
  int deskRuns_ = 0;
  int cleanups_ = 0;
  std::vector<AppPermissionContext> contexts_;
  bool brokerFails_ = false;
  // A real broker over this control directory, when set.
  std::optional<std::string> realBrokerDirectory_;
  int brokersMade_ = 0;
  int remotesMade_ = 0;
  std::shared_ptr<int> remoteStarts_;
  std::shared_ptr<int> remoteCloses_;
};

TEST_F(DelegatePollTest, ATickWhileARunAwaitsTheDeskQueueIsSkippedWithoutATrace) {
  QuorvaneModel& model = pollModel();
  QuorvaneDelegate& delegate = pollDelegate(model);
  deskGate_.emplace();

  auto first = start(pollRun(delegate));
  drain();
  ASSERT_FALSE(first->has_value());
  EXPECT_TRUE(delegate.polling);
  EXPECT_EQ(deskRuns_, 1);
  const size_t routed = routed_.size();
  const size_t contexts = contexts_.size();
  const json::Json flight = recorder_.snapshot();

  for (int tick = 0; tick < 3; ++tick) {
    auto skipped = start(pollRun(delegate));
    drain();
    EXPECT_TRUE(skipped->has_value());
  }
  EXPECT_TRUE(delegate.polling);
  EXPECT_EQ(deskRuns_, 1);
  EXPECT_EQ(routed_.size(), routed);
  EXPECT_EQ(contexts_.size(), contexts);
  EXPECT_EQ(recorder_.snapshot(), flight);

  deskGate_->finish();
  drain();
  EXPECT_TRUE(first->has_value());
  EXPECT_FALSE(delegate.polling);
  EXPECT_EQ(cleanups_, 1);

  run(delegate);
  EXPECT_EQ(deskRuns_, 2) << "a skipped tick is not replayed";
}

TEST_F(DelegatePollTest, StampsRequestPassesOnlyForWhatChanged) {
  QuorvaneModel& model = pollModel();
  model.peers = {Peer("p1", "Left", "m2")};
  QuorvaneDelegate& delegate = pollDelegate(model);
  answers_[""] = stampAnswer(stamp());
  answers_["m2"] = stampAnswer(stamp(""));

  run(delegate);
  EXPECT_EQ(stampHosts(), (std::set<std::string>{"", "m2"}));
  EXPECT_EQ(counted("sync.stampChanged"), 2);
  EXPECT_EQ(counted("geometry.stampChanged"), 2);
  EXPECT_EQ(counted("unknownRemoteGeometryStamps"), 1);
  EXPECT_EQ(counted("unknownLocalGeometryStamps"), 0);
  const auto completed = events("stamp", "complete");
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[0]["reason"], "changed");
  EXPECT_EQ(events("stamp", "begin").size(), 2u) << "a host's first read is forced";

  run(delegate);
  EXPECT_EQ(counted("sync.stampChanged"), 2) << "the same stamp asks for nothing";
  EXPECT_EQ(counted("geometry.stampChanged"), 3) << "a stamp without geometry always counts as changed";
  EXPECT_EQ(counted("unknownRemoteGeometryStamps"), 2);
  EXPECT_EQ(events("stamp", "begin").size(), 2u);
  ASSERT_EQ(events("stamp", "complete").size(), 3u) << "only the changed host records its read";

  answers_[""] = failing("helper unreachable");
  run(delegate);
  EXPECT_EQ(counted("failedStamps"), 1);
  EXPECT_EQ(counted("sync.stampFailed"), 1);
  EXPECT_EQ(counted("geometry.stampFailed"), 1);
  EXPECT_FALSE(delegate.observationSchedule.stamps.contains(""));
  EXPECT_EQ(events("stamp", "fail").size(), 1u);

  answers_[""] = stampAnswer(stamp());
  run(delegate);
  EXPECT_EQ(counted("sync.stampChanged"), 3) << "after a failure the next stamp counts as new";
}

TEST_F(DelegatePollTest, TheNewestShortcutRevisionIsAdvertised) {
  struct Case {
    std::optional<std::string> v1, v2, v3, expected;
  };
  const std::vector<Case> cases = {
      {"a", "b", "c", "c"},
      {"a", "b", std::nullopt, "b"},
      {"a", std::nullopt, std::nullopt, "a"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    HostObservationStamp given;
    given.shortcuts = c.v1;
    given.shortcutsV2 = c.v2;
    given.shortcutsV3 = c.v3;
    EXPECT_EQ(QuorvaneDelegate::advertisedShortcutRevision(given), c.expected);
  }
}

// The synchroniser shows what it was given: the exchange it sends names the
// support flags, and it sends again only when the revision it is handed
// differs from the one both sides settled on. So a peer whose stamp carries
// the settled revision in the field that should be read, and a stale one in
// every other field, is sent exactly one exchange over two runs.
TEST_F(DelegatePollTest, TheShortcutSynchroniserGetsTheNewestRevisionAndTheSupportFlags) {
  struct Case {
    std::string name;
    bool v2, v3;
    std::string_view operation;
  };
  const std::vector<Case> cases = {
      {"all three generations", true, true, ShortcutSettings::exchangeV3},
      {"no third generation", true, false, ShortcutSettings::exchangeV2},
      {"the first generation only", false, false, ShortcutSettings::exchange},
      {"the third without the second", false, true, ShortcutSettings::exchangeV3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routed_.clear();
    answers_.clear();
    QuorvaneModel& model = pollModel();
    model.peers = {Peer("p1", "Left", "m2")};
    QuorvaneDelegate& delegate = pollDelegate(model);
    auto settled = std::make_shared<std::string>("never exchanged");
    answers_["m2"] = [c, settled](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      if (request.operation != "observationStamp") {
        // A peer that holds the same settings: it answers with what it was sent.
        *settled = request.shortcuts ? request.shortcuts->revision() : std::string();
        co_return RPCResponse{.ok = true, .shortcuts = request.shortcuts};
      }
      HostObservationStamp given = stamp();
      given.shortcuts = c.v2 || c.v3 ? "stale first" : *settled;
      if (c.v2) given.shortcutsV2 = c.v3 ? "stale second" : *settled;
      if (c.v3) given.shortcutsV3 = *settled;
      co_return RPCResponse{.ok = true, .observationStamp = given};
    };

    run(delegate);
    run(delegate);
    const auto exchanges = routedOperation(c.operation);
    EXPECT_EQ(exchanges.size(), 1u) << "a wrong revision is sent again";
    EXPECT_EQ(routed_.size(), 4u + exchanges.size()) << "no exchange of another generation";
    EXPECT_TRUE(delegate.shortcutSettingsSync->errors.empty());
    delegate_.reset();
  }

  // A peer that advertises no revision is asked to update and sent nothing.
  routed_.clear();
  answers_.clear();
  QuorvaneModel& model = pollModel();
  model.peers = {Peer("p1", "Left", "m2")};
  QuorvaneDelegate& delegate = pollDelegate(model);
  answers_["m2"] = stampAnswer(stamp());
  run(delegate);
  EXPECT_EQ(operations(), (std::vector<std::string>{"observationStamp", "observationStamp"}));
  EXPECT_EQ(delegate.shortcutSettingsSync->errors.at("m2"), "이 Mac의 Tarnwick를 업데이트해 주세요.");
}

TEST_F(DelegatePollTest, ThePermissionContextFollowsWhichMacsHaveAnswered) {
  QuorvaneModel& alone = pollModel();
  QuorvaneDelegate& first = pollDelegate(alone);
  answers_[""] = stampAnswer(stamp());
  run(first);
  EXPECT_EQ(stampHosts(), (std::set<std::string>{""}));
  ASSERT_FALSE(contexts_.empty());
  EXPECT_EQ(contexts_.back(), (AppPermissionContext{false, false}));

  QuorvaneModel& model = pollModel();
  model.peers = {Peer("p1", "Left", "m2"), Peer("p2", "Right", "m3")};
  QuorvaneDelegate& delegate = pollDelegate(model);
  answers_["m2"] = stampAnswer(stamp());
  answers_["m3"] = failing("silent");
  run(delegate);
  EXPECT_EQ(contexts_.back(), (AppPermissionContext{true, false}));

  answers_["m3"] = stampAnswer(stamp());
  run(delegate);
  EXPECT_EQ(contexts_.back(), (AppPermissionContext{true, true}));

  answers_["m2"] = failing("gone");
  run(delegate);
  EXPECT_EQ(contexts_.back(), (AppPermissionContext{true, false}));
}

TEST_F(DelegatePollTest, ABrokerThatCannotStartReportsOnEveryRunUntilItStarts) {
  QuorvaneModel& model = pollModel();
  QuorvaneDelegate& delegate = pollDelegate(model);
  brokerFails_ = true;
  for (int i = 0; i < 2; ++i) {
    model.error = std::nullopt;
    run(delegate);
    EXPECT_EQ(model.error.get(), std::optional<std::string>("로컬 MCP 제어기를 시작하지 못했습니다."));
    EXPECT_EQ(delegate.localMCP, nullptr);
  }
  brokerFails_ = false;
  model.error = std::nullopt;
  run(delegate);
  EXPECT_NE(delegate.localMCP, nullptr);
  EXPECT_EQ(model.error.get(), std::nullopt);
  run(delegate);
  EXPECT_EQ(brokersMade_, 3);
  EXPECT_EQ(remotesMade_, 1);
  EXPECT_EQ(*remoteStarts_, 1);
  EXPECT_NE(delegate.shortcutSettingsSync, nullptr);
}

TEST_F(DelegatePollTest, TheRealBrokerRefusingItsFolderReportsUntilTheFolderIsPrivate) {
  QuorvaneModel& model = pollModel();
  QuorvaneDelegate& delegate = pollDelegate(model);
  QTemporaryDir folder;
  const std::string control = folder.path().toStdString() + "/control";
  ASSERT_EQ(::mkdir(control.c_str(), 0755), 0);
  realBrokerDirectory_ = control;
  for (int i = 0; i < 2; ++i) {
    model.error = std::nullopt;
    run(delegate);
    EXPECT_EQ(model.error.get(), std::optional<std::string>("로컬 MCP 제어기를 시작하지 못했습니다."));
    EXPECT_EQ(delegate.localMCP, nullptr);
  }
  EXPECT_EQ(brokersMade_, 2) << "every poll tries a new broker";
  ASSERT_EQ(::chmod(control.c_str(), 0700), 0);
  model.error = std::nullopt;
  run(delegate);
  EXPECT_NE(delegate.localMCP, nullptr);
  EXPECT_EQ(model.error.get(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_socket(control + ".sock"));
}

TEST_F(DelegatePollTest, ASettingsClientStartsNoServicesButKeepsStampsAndContext) {
  QuorvaneModel& model = pollModel(std::nullopt, true);
  QuorvaneDelegate& delegate = pollDelegate(model);
  answers_[""] = stampAnswer(stamp());
  run(delegate);
  EXPECT_EQ(brokersMade_, 0);
  EXPECT_EQ(remotesMade_, 0);
  EXPECT_EQ(delegate.localMCP, nullptr);
  EXPECT_EQ(delegate.remoteMac, nullptr);
  EXPECT_EQ(delegate.shortcutSettingsSync, nullptr);
  EXPECT_TRUE(delegate.observationSchedule.stamps.contains(""));
  EXPECT_EQ(counted("sync.stampChanged"), 1);
  EXPECT_FALSE(contexts_.empty());
}

TEST_F(DelegatePollTest, ARemoteConfigurationChangeReplacesTheControllerAtTheNextRun) {
  QuorvaneModel& model = pollModel();
  QuorvaneDelegate& delegate = pollDelegate(model);
  run(delegate);
  ASSERT_EQ(remotesMade_, 1);
  const auto firstCloses = remoteCloses_;

  platform::DistributedNotification other;
  other.object = "com.example.Other";
  delegate.remoteConfigurationChanged(other);
  drain();
  EXPECT_NE(delegate.remoteMac, nullptr);
  EXPECT_EQ(*firstCloses, 0);

  platform::DistributedNotification ours;
  ours.object = delegate.environment().bundle.identifier();
  delegate.remoteConfigurationChanged(ours);
  drain();
  EXPECT_EQ(delegate.remoteMac, nullptr);
  EXPECT_EQ(*firstCloses, 1);
  EXPECT_FALSE(delegate.remoteReloadTask.has_value());

  run(delegate);
  EXPECT_EQ(remotesMade_, 2);
  EXPECT_NE(delegate.remoteMac, nullptr);
}

TEST_F(DelegatePollTest, ReadsEndingDuringTerminationOnlyRemoveTheirEntries) {
  QuorvaneModel& model = pollModel();
  model.peers = {Peer("p1", "Left", "m2")};
  QuorvaneDelegate& delegate = pollDelegate(model);
  answers_[""] = stampAnswer(stamp());
  answers_["m2"] = failing("gone");

  auto ended = start(pollRun(delegate));
  EXPECT_EQ(delegate.observationReads.size(), 2u);
  delegate.terminating = true;
  const size_t contexts = contexts_.size();
  drain();
  EXPECT_TRUE(delegate.observationReads.empty());
  EXPECT_TRUE(delegate.observationSchedule.stamps.empty());
  EXPECT_EQ(counted("failedStamps"), 0);
  EXPECT_EQ(counted("sync.stampChanged"), 0);
  EXPECT_EQ(contexts_.size(), contexts + 2) << "each read still refreshes the permission context";
}

}  // namespace
}  // namespace tw
