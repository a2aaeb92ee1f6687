#pragma once

// The status menu and the notification dismissal controller as the
// dispatcher reaches them, scripted for one test: each records the calls it
// gets and when it ran the admission it was given, and behaves as the real
// one does around that admission (a refused monitor write changes no level;
// a refused dismissal pass reports no success).

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "dispatcher/control_device_adapters.hpp"
#include "dispatcher/testing_dispatcher.hpp"
#include "monitors/monitor_control_state.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "remote/permits/remote_capture_buffer.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::testing {

class ScriptedStatusMenu : public std::enable_shared_from_this<ScriptedStatusMenu> {
 public:
  struct Write {
    std::string uuid;
    double expected = 0;
    double desired = 0;
    bool volume = false;
  };

  // The menu as the dispatcher's owners hand it over; it holds this script.
  ControlStatusMenu menu() {
    ControlStatusMenu value;
    value.remoteRead = [self = shared_from_this()]() { return self->read(); };
    value.remoteWrite = [self = shared_from_this()](std::string uuid, double expected, double desired, bool volume,
                                                    ControlStatusMenu::Admission admission) {
      return self->write(std::move(uuid), expected, desired, volume, std::move(admission));
    };
    return value;
  }

  std::vector<MonitorControlState> rows;
  std::optional<RemoteError> failure;  // the answer of every call while set
  // Runs right before the write's admission.
  std::function<void()> beforeAdmission;

  int reads = 0;
  std::vector<Write> writes;
  std::vector<std::string> admissions;  // "passed" or the admission's failure code
  std::vector<std::string> changed;     // the rows whose level the menu changed

 private:
  QCoro::Task<Expected<std::vector<MonitorControlState>, RemoteError>> read() {
    ++reads;
    if (failure) co_return Unexpected{*failure};
    co_return rows;
  }

  QCoro::Task<Expected<double, RemoteError>> write(std::string uuid, double expected, double desired, bool volume,
                                                   ControlStatusMenu::Admission admission) {
    writes.push_back({uuid, expected, desired, volume});
    if (failure) co_return Unexpected{*failure};
    if (beforeAdmission) beforeAdmission();
    auto admitted = admission();
    admissions.push_back(admitted ? std::string("passed") : std::string(admitted.error().code()));
    if (!admitted) co_return Unexpected{admitted.error()};
    for (MonitorControlState& row : rows) {
      if (row.id != uuid) continue;
      if (volume) {
        row.volume = desired;
      } else {
        row.brightness = desired;
      }
      changed.push_back(uuid);
      co_return desired;
    }
    co_return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
};

class ScriptedNotifications : public std::enable_shared_from_this<ScriptedNotifications> {
 public:
  ControlNotifications controller() {
    ControlNotifications value;
    value.remoteRequest = [self = shared_from_this()](ControlNotifications::Admission admission) {
      return self->request(std::move(admission));
    };
    return value;
  }

  int64_t visible = 0;                 // what one pass dismisses
  std::optional<RemoteError> failure;  // the answer while set (busy while dismissing)
  // Runs right before the pass's first admission.
  std::function<void()> beforePass;

  int requests = 0;
  std::vector<bool> admissions;  // each answer of the admission, in order

 private:
  QCoro::Task<Expected<ControlNotifications::Report, RemoteError>> request(ControlNotifications::Admission admission) {
    ++requests;
    if (failure) co_return Unexpected{*failure};
    if (beforePass) beforePass();
    const bool before = admission();
    admissions.push_back(before);
    if (!before) co_return ControlNotifications::Report{false, 0};
    const int64_t dismissed = visible;
    visible = 0;
    const bool after = admission();
    admissions.push_back(after);
    co_return ControlNotifications::Report{after, dismissed};
  }
};

// Dispatchers whose status menu and notification controller are the
// scripts above, with the caller's gate, the Accessibility grant and the
// screenshot of ordinary displays in the test's hands. The caller is a local
// agent whose authority is on file, so that the permits the actions take pass
// their re-check while their leases live.
class DeviceControlTest : public DispatcherTest {
 protected:
  static constexpr const char* kAgentID = "2c5f39cb-3fb2-42e3-994a-1127e4ddb538";

  void SetUp() override {
    DispatcherTest::SetUp();
    if (HasFatalFailure()) return;
    platformConsole_.emplace(platform::sim::SimHome(home_));
    const auto folder = directory_ / "local-authorities";
    ASSERT_TRUE(platform::makePrivateDirectory(folder.string()));
    authority_ = RemoteBytes::id(std::vector<uint8_t>{4, 2, 4, 2});
    ASSERT_TRUE(platform::writeFileAtomically((folder / kAgentID).string(), *authority_, 0600));
  }

  void TearDown() override {
    // The buffer is the process's own: nothing a test stored outlives it.
    ControlExecutionArbiter::captures().close();
    DispatcherTest::TearDown();
  }

  // The dispatcher, with `action` as its action step when given, else the
  // routing of every action.
  std::unique_ptr<Dispatcher> devices(Dispatcher::Action action = {}) {
    Dispatcher::Environment given = environment(std::move(action));
    given.accessibilityTrusted = [trusted = trusted_] { return *trusted; };
    given.platformConsole = &*platformConsole_;
    if (screenshot_) given.nativeCapture = screenshot_;
    std::optional<ControlNotifications> controller;
    if (withNotifications_) controller = notifications_->controller();
    return std::make_unique<Dispatcher>(
        QPointer<QuorvaneModel>(model_.get()), [allowed = allowed_] { return *allowed; },
        [this](const RemoteExecutionContext&) { return authority_; },
        [this]() -> std::optional<ControlStatusMenu> {
          if (!withMenu_) return std::nullopt;
          return menu_->menu();
        },
        std::move(controller), settings_, std::move(given));
  }

  RemoteExecutionContext agent(const std::string& peer = "peer-A") {
    RemoteExecutionContext value = context(peer);
    value.localAuthorityID = kAgentID;
    value.monotonicDeadline = platform::uptimeSeconds(clock_) + 60;
    return value;
  }

  static RemoteCommand command(std::string action, RemoteJSON::Object arguments = {}) {
    RemoteCommand value;
    value.action = std::move(action);
    value.arguments = std::move(arguments);
    return value;
  }

  Result execute(Dispatcher& dispatcher, RemoteCommand command, const std::string& peer = "peer-A") {
    return run(dispatcher.execute(std::move(command), agent(peer)));
  }

  std::shared_ptr<bool> allowed_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> trusted_ = std::make_shared<bool>(true);
  bool withMenu_ = true;
  bool withNotifications_ = true;
  std::shared_ptr<ScriptedStatusMenu> menu_ = std::make_shared<ScriptedStatusMenu>();
  std::shared_ptr<ScriptedNotifications> notifications_ = std::make_shared<ScriptedNotifications>();
  // The screenshot of an ordinary display; this Mac's when empty.
  Dispatcher::NativeCapture screenshot_;
  std::optional<platform::sim::SimConsole> platformConsole_;  // of this test's Mac
};

}  // namespace tw::testing
