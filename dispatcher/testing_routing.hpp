#pragma once

// The routing of actions for one test: the approval fixture's Mac and
// grant, a gate, status menu, notification controller and Accessibility
// trust the test sets, and settings that record what reached them. The
// family continuations may be stubs or the real ones: the tests look at the
// first calls, not at the families' answers.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dispatcher/testing_publication.hpp"

namespace tw::testing {

// Desk settings that record every call; the shared-grant test fails
// without a grant, as the real one does.
class RoutingMacSettings final : public RemoteMacSettingsInterface {
 public:
  struct Executed {
    std::string action;
    bool permit = false;
    std::optional<std::string> transaction;
  };

  bool local(QuorvaneModel&) const override { return localAnswer; }
  bool namesLocal(QuorvaneModel&) const override { return localAnswer; }
  bool available(QuorvaneModel&, const std::optional<std::string>&, const std::optional<std::string>&) const override {
    return localAnswer;
  }
  Expected<void, RemoteError> requireShared(QuorvaneModel&, const RemoteExecutionContext& context,
                                            const std::string& action,
                                            const std::set<std::string>& fields) const override {
    shared.push_back(action);
    sharedFields = fields;
    if (!context.sharedGrant) return Unexpected{RemoteError(RemoteFailure::forbidden)};
    return {};
  }
  RemoteSharedControlAdapter adapter(QuorvaneModel&) const override {
    // This Mac alone on its desk.
    return RemoteSharedControlAdapter{[] {
      RemoteSharedMembership alone;
      alone.localOwners = {"mac-a"};
      alone.coordinatorIsLocal = true;
      return alone;
    }};
  }
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> execute(RemoteCommand command, QPointer<QuorvaneModel>,
                                                                 RemoteExecutionContext,
                                                                 std::optional<RemoteNativePermit> permit,
                                                                 std::filesystem::path,
                                                                 std::optional<std::string> transaction, NativeWrite,
                                                                 ControlContext, platform::TaskContext) const override {
    executed.push_back({command.action, permit.has_value(), transaction});
    co_return RemoteJSON::Object{{"bridged", command.action}};
  }

  bool localAnswer = true;
  mutable std::vector<std::string> shared;
  mutable std::set<std::string> sharedFields;
  mutable std::vector<Executed> executed;
};

class RoutingTest : public PublicationTest {
 protected:
  void SetUp() override {
    PublicationTest::SetUp();
    menu_ = ControlStatusMenu{
        .remoteRead = [this]() -> QCoro::Task<Expected<std::vector<MonitorControlState>, RemoteError>> {
          ++menuReads_;
          co_return std::vector<MonitorControlState>{};
        },
        .remoteWrite = [this](std::string, double, double, bool,
                              ControlStatusMenu::Admission) -> QCoro::Task<Expected<double, RemoteError>> {
          ++menuWrites_;
          co_return Unexpected{RemoteError(RemoteFailure::conflict)};
        }};
    notifications_ = ControlNotifications{.remoteRequest = [this](ControlNotifications::Admission)
                                              -> QCoro::Task<Expected<ControlNotifications::Report, RemoteError>> {
      ++dismissals_;
      co_return Unexpected{RemoteError(RemoteFailure::busy)};
    }};
  }

  void TearDown() override {
    dispatcher_.reset();
    PublicationTest::TearDown();
  }

  std::unique_ptr<Dispatcher> routing() {
    Dispatcher::Environment environment = this->environment();
    environment.accessibilityTrusted = [this] { return trusted_; };
    return std::make_unique<Dispatcher>(
        QPointer<QuorvaneModel>(model_.get()),
        [this] {
          ++allowedAsks_;
          return allowed_;
        },
        [this](const RemoteExecutionContext&) { return authority_; }, [this] { return menu_; }, notifications_,
        recording_, std::move(environment));
  }

  // One command through a dispatcher of its own, from a clean record.
  Result route(const RemoteCommand& command, std::optional<RemoteExecutionContext> given = std::nullopt) {
    exits_.clear();
    routed_.clear();
    recording_->executed.clear();
    recording_->shared.clear();
    menuReads_ = menuWrites_ = dismissals_ = allowedAsks_ = 0;
    dispatcher_ = routing();
    return run(dispatcher_->execute(command, given ? *given : grantedContext()));
  }
  static std::string code(const Result& result) { return result ? "ok" : std::string(result.error().code()); }

  // Whether the execution was issued a native permit (its exit removed the lease).
  bool permitted() const { return std::find(exits_.begin(), exits_.end(), "lease") != exits_.end(); }

  std::shared_ptr<RoutingMacSettings> recording_ = std::make_shared<RoutingMacSettings>();
  std::unique_ptr<Dispatcher> dispatcher_;
  bool allowed_ = true;
  bool trusted_ = true;
  std::optional<ControlStatusMenu> menu_;
  std::optional<ControlNotifications> notifications_;
  int menuReads_ = 0;
  int menuWrites_ = 0;
  int dismissals_ = 0;
  int allowedAsks_ = 0;
};

}  // namespace tw::testing
