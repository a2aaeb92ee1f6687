#include <gtest/gtest.h>

#include <QTimer>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_termination.hpp"
#include "app/shell/delegate_process.hpp"
#include "app/shell/testing_delegate.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/ssh_connections.hpp"
#include "model/testing_screens.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw {
namespace {

using Reply = platform::Application::TerminateReply;
using CallLog = std::vector<std::string>;

class TerminationBroker : public LocalMCPBroker {
 public:
  TerminationBroker(QuorvaneModel& model, NotificationDismissController& notifications, int& closes)
      : LocalMCPBroker(model, [] { return true; }, [] { return nullptr; }, notifications), closes_(closes) {}
  QCoro::Task<> close() override {
    ++closes_;
    co_return;
  }

 private:
  int& closes_;
};

class TerminationRemote : public RemoteMacController {
 public:
  TerminationRemote(QuorvaneModel& model, NotificationDismissController& notifications, int& closes)
      : RemoteMacController(model, [] { return true; }, [] { return nullptr; }, notifications), closes_(closes) {}
  QCoro::Task<> close() override {
    ++closes_;
    co_return;
  }

 private:
  int& closes_;
};

class TerminationFocusKey : public FocusKeyMappingController {
 public:
  QCoro::Task<bool> close(bool invalidate) override {
    invalidated = invalidate;
    if (gate) co_await gate->done();
    co_return restored;
  }
  bool restored = true;
  std::optional<TaskHandle> gate;
  bool invalidated = false;
};

class TerminationMenu : public testing::RecordingMenu {
 public:
  explicit TerminationMenu(int& prepared) : prepared_(prepared) {}
  QCoro::Task<> prepareForTermination() override {
    ++prepared_;
    co_return;
  }

 private:
  int& prepared_;
};

// Each component the end of the process closes, writing its name into one log.
class LoggedBlanking : public testing::RecordingBlanking {
 public:
  explicit LoggedBlanking(CallLog& log) : log_(log) {}
  void releaseOwnership() override { log_.push_back("releaseOwnership"); }

 private:
  CallLog& log_;
};

class LoggedSleepShortcut : public AllMacDisplaySleepShortcut {
 public:
  LoggedSleepShortcut(Scope scope, CallLog& log) : AllMacDisplaySleepShortcut(scope), log_(log) {}
  void close() override { log_.push_back(scope() == Scope::all ? "allMacDisplaySleepShortcut" : "localDisplaySleepShortcut"); }

 private:
  CallLog& log_;
};

class LoggedDismissShortcut : public NotificationDismissShortcut {
 public:
  explicit LoggedDismissShortcut(CallLog& log) : NotificationDismissShortcut(NotificationDismissKey::focus), log_(log) {}
  void close() override { log_.push_back("notificationDismissShortcut"); }

 private:
  CallLog& log_;
};

class LoggedDismissal : public NotificationDismissController {
 public:
  explicit LoggedDismissal(CallLog& log) : log_(log) {}
  void close() override { log_.push_back("notificationDismiss"); }

 private:
  CallLog& log_;
};

class LoggedRotationKeys : public DisplayRotationShortcutKeys {
 public:
  explicit LoggedRotationKeys(CallLog& log) : log_(log) {}
  void close() override { log_.push_back("rotationShortcuts"); }

 private:
  CallLog& log_;
};

class LoggedPowerSettings : public MacPowerSettingsModel {
 public:
  LoggedPowerSettings(QuorvaneModel* owner, CallLog& log) : MacPowerSettingsModel(owner), log_(log) {}
  void close() override { log_.push_back("macPowerSettings"); }

 private:
  CallLog& log_;
};

class TerminationTest : public testing::DelegateTest {
 protected:
  QuorvaneModel& makeTerminationModel() {
    ModelEnvironment given = delegateModelEnvironment();
    given.services.prepareForClose = [this](QuorvaneModel&, ControlContext) -> QCoro::Task<bool> {
      ++prepared_;
      co_return prepareAnswer_;
    };
    QuorvaneModel& model = make(false, std::nullopt, std::move(given));
    model.observedScreens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})};
    return model;
  }

  QuorvaneDelegateEnvironment terminationEnvironment() {
    QuorvaneDelegateEnvironment given = delegateEnvironment();
    given.makeFocusKeyMapping = [this] {
      auto made = std::make_unique<TerminationFocusKey>();
      focusKey_ = made.get();
      return made;
    };
    given.makeMonitorMenu = [this](bool) {
      ++menusMade_;
      auto made = std::make_unique<TerminationMenu>(menusPrepared_);
      menu_ = made.get();
      return made;
    };
    return given;
  }

  // A delegate with a model, the agent services and a status menu, as a
  // controller has them while it runs.
  QuorvaneDelegate& makeRunningDelegate(std::optional<QuorvaneDelegateEnvironment> given = std::nullopt) {
    QuorvaneModel& model = makeTerminationModel();
    QuorvaneDelegate& delegate = makeDelegate(given ? std::move(*given) : terminationEnvironment());
    delegate.setModel(&model);
    power_ = std::make_unique<testing::RecordingPowerSettings>(&model);
    power_->allShortcutEnabled = false;  // only this Mac's display-off shortcut
    delegate.macPowerSettings = power_.get();
    delegate.localMCP = std::make_unique<TerminationBroker>(model, delegate.notificationDismiss(), brokerCloses_);
    delegate.remoteMac = std::make_unique<TerminationRemote>(model, delegate.notificationDismiss(), remoteCloses_);
    delegate.installMonitorMenu(model);
    return delegate;
  }

  // Adapts the delegate as the application's, keeping every reply.
  void adapt(platform::Application& application, QuorvaneDelegate& delegate) {
    application.setDelegate({.shouldTerminate =
                                 [this, &delegate](platform::Application& asking) {
                                   replies_.push_back(delegate.applicationShouldTerminate(asking));
                                   return replies_.back();
                                 },
                             .willTerminate = [this, &delegate] {
                               ++willTerminate_;
                               delegate.applicationWillTerminate();
                             }});
  }

  TerminationFocusKey* focusKey_ = nullptr;
  std::unique_ptr<testing::RecordingPowerSettings> power_;
  std::vector<Reply> replies_;
  int willTerminate_ = 0;
  int brokerCloses_ = 0;
  int remoteCloses_ = 0;
  int menusPrepared_ = 0;
  int prepared_ = 0;
  bool prepareAnswer_ = true;
};

TEST_F(TerminationTest, TwoQuitsInQuickSuccessionRunOneShutdownAndEndAfterTheApprovalsOwnRequest) {
  QuorvaneDelegate& delegate = makeRunningDelegate();
  platform::Application application;
  adapt(application, delegate);
  blanking_->gate = TaskHandle();

  application.terminate(nullptr);
  drain();
  EXPECT_TRUE(delegate.terminating);
  application.terminate(nullptr);
  EXPECT_EQ(replies_, (std::vector<Reply>{Reply::cancel, Reply::cancel}));
  blanking_->gate->finish();
  drain();

  EXPECT_EQ(replies_, (std::vector<Reply>{Reply::cancel, Reply::cancel, Reply::now}));
  EXPECT_TRUE(application.terminated());
  EXPECT_EQ(willTerminate_, 1);
  EXPECT_EQ(blanking_->closes, 1);
  EXPECT_EQ(brokerCloses_, 1);
  EXPECT_EQ(remoteCloses_, 1);
  EXPECT_EQ(prepared_, 1);
  EXPECT_TRUE(focusKey_->invalidated);
  EXPECT_EQ(menusPrepared_, 1);
  EXPECT_FALSE(delegate.monitorMenu);
  EXPECT_FALSE(delegate.terminating);
  EXPECT_FALSE(delegate.terminationApproved) << "the grant used the approval up";
  EXPECT_TRUE(routedOperation(DisplaySleepCommand::operation).empty()) << "no Mac was owed a restore";
  EXPECT_EQ(events("app", "complete").size(), 1u);
}

TEST_F(TerminationTest, WithoutAModelTheFirstRequestEndsAtOnce) {
  QuorvaneDelegate& delegate = makeDelegate(terminationEnvironment());
  platform::Application application;
  adapt(application, delegate);
  application.terminate(nullptr);
  EXPECT_EQ(replies_, std::vector<Reply>{Reply::now});
  EXPECT_TRUE(application.terminated());
  EXPECT_EQ(blanking_->closes, 0);
}

TEST_F(TerminationTest, AnApprovalIsUsedByTheNextRequestFromAnySource) {
  QuorvaneDelegate& delegate = makeRunningDelegate();
  platform::Application application;
  adapt(application, delegate);
  delegate.terminationApproved = true;
  AppTermination::request(application);
  drain();
  EXPECT_EQ(replies_, std::vector<Reply>{Reply::now});
  EXPECT_FALSE(delegate.terminationApproved);
  EXPECT_EQ(blanking_->closes, 0) << "no shutdown ran";
}

// Every quit source reaches the same two passes: the shutdown once, then the
// approval's own request, granted.
TEST_F(TerminationTest, EveryQuitSourceEndsInItsTwoPasses) {
  struct Source {
    std::string name;
    std::function<void(platform::Application&, QuorvaneDelegate&)> ask;
  };
  const std::vector<Source> sources = {
      {"menu command", [](platform::Application& application, QuorvaneDelegate&) { application.terminate(nullptr); }},
      {"AppTermination.request",
       [](platform::Application& application, QuorvaneDelegate&) { AppTermination::request(application); }},
      {"quit notification",
       [](platform::Application&, QuorvaneDelegate& delegate) { delegate.quitRequested(false); }},
      {"SIGTERM", [](platform::Application&, QuorvaneDelegate&) { ASSERT_EQ(::raise(SIGTERM), 0); }},
      {"SIGINT", [](platform::Application&, QuorvaneDelegate&) { ASSERT_EQ(::raise(SIGINT), 0); }},
  };
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter center(*bus);
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    platform::Application application;
    QuorvaneDelegateEnvironment given = terminationEnvironment();
    const QuorvaneDelegateEnvironment process = DelegateProcess::environment(application, center, {"Tarnwick"});
    given.requestTermination = process.requestTermination;
    QuorvaneDelegate& delegate = makeRunningDelegate(std::move(given));
    const int closesBefore = blanking_->closes;
    const size_t endsBefore = events("app", "complete").size();

    // The process's own loop, which ends only when termination is granted.
    QTimer::singleShot(0, [&] { source.ask(application, delegate); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(10'000);
    EXPECT_EQ(DelegateProcess::run(application, delegate), 0);

    EXPECT_TRUE(application.terminated());
    EXPECT_EQ(blanking_->closes - closesBefore, 1) << "one shutdown";
    EXPECT_EQ(events("app", "complete").size() - endsBefore, 1u) << "the end was told once";
    delegate_.reset();
  }
}

TEST_F(TerminationTest, AChangeDuringTheShutdownWithholdsTheApprovalAndRunsItAgain) {
  struct Change {
    std::string name;
    std::function<void(QuorvaneModel&)> make;
    std::function<void(QuorvaneModel&)> undo;  // once the approval was withheld
  };
  const std::vector<Change> changes = {
      {"observed screens",
       [](QuorvaneModel& model) {
         model.observedScreens.push_back(testing::makeScreen("mac-a", "A2", Frame{1920, 0, 1280, 800}));
       },
       [](QuorvaneModel&) {}},
      {"revision", [](QuorvaneModel& model) { ++model.revision; }, [](QuorvaneModel&) {}},
      {"busy", [](QuorvaneModel& model) { model.busy = true; }, [](QuorvaneModel& model) { model.busy = false; }},
      {"pending desk edit", [](QuorvaneModel& model) { model.pendingDeskEdit = PendingDeskEdit{}; },
       [](QuorvaneModel& model) { model.pendingDeskEdit.reset(); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    replies_.clear();
    shortcutUpdates_.clear();
    menusMade_ = 0;
    QuorvaneDelegateEnvironment given = terminationEnvironment();
    QuorvaneModel* changed = nullptr;
    given.updateDisplaySleepShortcuts = [&](QuorvaneDelegate&, bool local, bool all) {
      shortcutUpdates_.emplace_back(local, all);
      change.undo(*changed);
    };
    QuorvaneDelegate& delegate = makeRunningDelegate(std::move(given));
    changed = delegate.model();
    platform::Application application;
    adapt(application, delegate);
    // The model's state is noted before the key's restore: a change while
    // it runs is one the approval must see.
    focusKey_->gate = TaskHandle();

    application.terminate(nullptr);
    drain();
    ASSERT_TRUE(focusKey_->invalidated);
    change.make(*changed);
    focusKey_->gate->finish();
    drain();

    EXPECT_EQ(menusMade_, 2) << "the menu came back before the next round";
    EXPECT_EQ(shortcutUpdates_, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(blanking_->closes, 2) << "the shutdown ran again";
    EXPECT_EQ(prepared_, 2);
    EXPECT_EQ(replies_, (std::vector<Reply>{Reply::cancel, Reply::cancel, Reply::now}));
    EXPECT_TRUE(application.terminated());
    delegate_.reset();
    prepared_ = 0;
  }
}

TEST_F(TerminationTest, AFailingStepStopsTheShutdownAndTheProgramRunsOn) {
  struct Failure {
    std::string name;
    std::function<void(QuorvaneDelegate&)> arrange;
    std::optional<std::string> error;
    bool focusKeyReached;
  };
  const std::vector<Failure> failures = {
      {"displays not brought back",
       [this](QuorvaneDelegate&) {
         blanking_->closeResult = false;
         blanking_->recovery = "화면을 다시 켜지 못했습니다.";
       },
       "화면을 다시 켜지 못했습니다.", false},
      {"displays not brought back, no recovery text",
       [this](QuorvaneDelegate&) { blanking_->closeResult = false; }, std::nullopt, false},
      {"slept Mac not restored",
       [this](QuorvaneDelegate& delegate) {
         // An earlier restore of "m3" failed, so it is still owed one; it fails again.
         answers_["m3"] = failing("m3에 연결하지 못했습니다.");
         QuorvaneModel* model = delegate.model();
         AllMacDisplaySleepOperation::RPC rpc = [model](std::string address, RPCRequest request,
                                                        platform::TaskContext) {
           return viaModel(model, std::move(address), std::move(request));
         };
         auto earlier = start(delegate.allMacDisplaySleep().run({{"m3", "m3"}}, false, {}, rpc));
         drain();
         ASSERT_EQ(delegate.allMacDisplaySleep().restoreTargets().size(), 1u);
       },
       "", false},
      {"close preparation refused", [this](QuorvaneDelegate&) { prepareAnswer_ = false; },
       std::nullopt, false},
      {"Do Not Disturb key not restored",
       [this](QuorvaneDelegate&) { focusKey_->restored = false; },
       "방해금지 모드 키 복원을 확인하지 못했습니다.", true},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    replies_.clear();
    brokerCloses_ = remoteCloses_ = menusPrepared_ = 0;
    prepareAnswer_ = true;
    QuorvaneDelegate& delegate = makeRunningDelegate();
    QuorvaneModel& model = *delegate.model();
    failure.arrange(delegate);
    platform::Application application;
    adapt(application, delegate);

    application.terminate(nullptr);
    drain();

    EXPECT_FALSE(application.terminated());
    EXPECT_FALSE(delegate.terminating);
    EXPECT_FALSE(delegate.terminationApproved);
    if (failure.name == "slept Mac not restored") {
      ASSERT_TRUE(model.error.get());
      EXPECT_NE(model.error.get()->find("m3에 연결하지 못했습니다."), std::string::npos) << *model.error.get();
    } else {
      EXPECT_EQ(model.error.get(), failure.error);
    }
    // What was closed stays closed; the menu and hot keys stay.
    EXPECT_EQ(brokerCloses_, 1);
    EXPECT_EQ(remoteCloses_, 1);
    EXPECT_TRUE(delegate.localMCP && delegate.remoteMac);
    EXPECT_TRUE(delegate.monitorMenu);
    EXPECT_EQ(menusPrepared_, 0);
    EXPECT_EQ(focusKey_->invalidated, failure.focusKeyReached);

    // Quitting again starts over from the first step.
    application.terminate(nullptr);
    drain();
    EXPECT_EQ(brokerCloses_, 2);
    EXPECT_EQ(replies_, (std::vector<Reply>{Reply::cancel, Reply::cancel}));
    delegate_.reset();
  }
}

TEST_F(TerminationTest, TheEndClosesEverythingInOrderAndSkipsOnlyTheModelsPartsWithoutOne) {
  // The shared SSH connections stay closed once closed: the first round sees them open.
  bool sshOpen = true;
  for (const bool withModel : {true, false}) {
    SCOPED_TRACE(withModel ? "with a model" : "without a model");
    const size_t endsBefore = events("app", "complete").size();
    CallLog log;
    QuorvaneDelegateEnvironment given = delegateEnvironment();
    given.makeDisplayBlanking = [&] { return std::make_unique<LoggedBlanking>(log); };
    given.makeDisplaySleepShortcut = [&](AllMacDisplaySleepShortcut::Scope scope) {
      return std::make_unique<LoggedSleepShortcut>(scope, log);
    };
    given.makeNotificationDismissShortcut = [&](NotificationDismissKey) {
      return std::make_unique<LoggedDismissShortcut>(log);
    };
    given.makeNotificationDismiss = [&] { return std::make_unique<LoggedDismissal>(log); };
    given.makeRotationShortcuts = [&] { return std::make_unique<LoggedRotationKeys>(log); };
    given.makeDisplayChanges = [&] {
      return std::make_unique<NativeDisplayChangeMonitor>([](platform::DisplayReconfigurationCallback, void*) { return 0; },
                                                          [&](platform::DisplayReconfigurationCallback, void*) {
                                                            log.push_back("displayChanges");
                                                            return 0;
                                                          });
    };
    QuorvaneModel* model = nullptr;
    given.makeRouting = [&] {
      struct Routing : DeskRoutingRuntime {
        Routing(CallLog& log, QuorvaneModel*& model) : log(log), model(model) {}
        void close() override {
          log.push_back("routing");
          // The helper sessions closed before routing, the SSH connections after.
          if (model) {
            const auto session = model->helperSessions.session("", "helper");
            log.push_back(!session && session.error().message == "앱을 종료하여 도우미 연결을 닫았습니다."
                              ? "sessions closed"
                              : "sessions open");
          }
          log.push_back(SSHConnections::shared().arguments("mac-b.local", "true") ? "ssh open" : "ssh closed");
        }
        CallLog& log;
        QuorvaneModel*& model;
      };
      return std::make_unique<Routing>(log, model);
    };
    QuorvaneDelegate& delegate = makeDelegate(std::move(given));
    std::unique_ptr<LoggedPowerSettings> power;
    if (withModel) {
      model = &makeModel();
      delegate.setModel(model);
      power = std::make_unique<LoggedPowerSettings>(model, log);
      delegate.macPowerSettings = power.get();
    }
    ASSERT_TRUE(delegate.displayChanges().start());
    const TaskHandle sleeping;
    delegate.displaySleepTask = sleeping;
    const TaskHandle refresh;
    delegate.displayRefresh = refresh;
    const TaskHandle read;
    delegate.observationReads[""] = read;
    delegate.timer = std::make_unique<QTimer>();
    delegate.timer->start(1000);

    delegate.applicationWillTerminate();

    CallLog expected = {"releaseOwnership",          "notificationDismissShortcut", "notificationDismiss",
                        "rotationShortcuts",         "localDisplaySleepShortcut",   "allMacDisplaySleepShortcut"};
    if (withModel) expected.push_back("macPowerSettings");
    expected.insert(expected.end(), {"displayChanges", "routing"});
    if (withModel) expected.push_back("sessions closed");
    expected.push_back(sshOpen ? "ssh open" : "ssh closed");
    sshOpen = false;
    EXPECT_EQ(log, expected);
    ASSERT_EQ(events("app", "complete").size() - endsBefore, 1u);
    EXPECT_EQ(events("app", "complete").back()["reason"], "termination");
    EXPECT_TRUE(delegate.allMacDisplaySleep().closed());
    EXPECT_TRUE(sleeping.isCancelled());
    EXPECT_TRUE(refresh.isCancelled());
    EXPECT_TRUE(read.isCancelled());
    EXPECT_TRUE(delegate.observationReads.empty());
    EXPECT_FALSE(delegate.timer->isActive());
    EXPECT_FALSE(SSHConnections::shared().arguments("mac-b.local", "true")) << "closed last";
    delegate_.reset();
  }
}

}  // namespace
}  // namespace tw
