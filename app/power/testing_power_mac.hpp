#pragma once

// The Mac power settings model's tests: a Mac's helper as they script it
// (it answers the probe, the power read and the rotation read from its
// fields, fails an operation with a message, and can hold one operation's
// reply until the test releases it), and a fixture of one power model over
// a central model with the scripted helper route.

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/power/mac_power_settings_model.hpp"
#include "app/common/task_handle.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/model_error.hpp"
#include "controller/model/testing_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw::testing {

struct PowerMac : std::enable_shared_from_this<PowerMac> {
  std::optional<std::vector<std::string>> capabilities =
      std::vector<std::string>{"mac-power-settings-v1", "screen-rotation-v1"};
  std::optional<MacPowerSnapshot> power = MacPowerSnapshot{.machineID = "M1", .macName = "Studio"};
  std::optional<DisplayRotationSnapshot> rotation = DisplayRotationSnapshot{.machineID = "M1"};
  // Operation → the message it fails with.
  std::map<std::string, std::string> failures;
  // Any other operation's reply; {"ok":true} when unset.
  std::function<RPCResponse(const RPCRequest&)> other;
  // The next request of this operation waits until `release()`.
  std::optional<std::string> holdAt;

  void release() {
    holdAt.reset();
    gate_.finish();
    gate_ = TaskHandle();
  }

  using Answer = std::function<QCoro::Task<Expected<RPCResponse, ModelError>>(std::string, RPCRequest)>;
  Answer answer() {
    return [mac = shared_from_this()](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      if (mac->holdAt == request.operation) {
        const TaskHandle gate = mac->gate_;
        co_await gate.done();
      }
      co_return mac->reply(request);
    };
  }

  Expected<RPCResponse, ModelError> reply(const RPCRequest& request) const {
    if (const auto failure = failures.find(request.operation); failure != failures.end()) {
      return Unexpected{ModelError(QuorvaneError(failure->second))};
    }
    if (request.operation == "hello") return RPCResponse{.ok = true, .capabilities = capabilities};
    if (request.operation == "macPowerSettings") return RPCResponse{.ok = true, .macPower = power};
    if (request.operation == "screenRotation") return RPCResponse{.ok = true, .rotation = rotation};
    return other ? other(request) : RPCResponse{.ok = true};
  }

 private:
  TaskHandle gate_;
};

// A display settings model whose preview, pending edit and recovery the
// test sets, and which counts the forced refreshes asked of it.
class PowerDisplaySettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool previewActive() const override { return preview; }
  bool hasPendingOperation() const override { return pending; }
  bool isRecovering() const override { return recovering; }
  QCoro::Task<> refresh(bool force) override {
    forcedRefreshes += force ? 1 : 0;
    co_return;
  }

  bool preview = false;
  bool pending = false;
  bool recovering = false;
  int forcedRefreshes = 0;
};

// Sets `ended` once the model's pending work has ended.
inline QCoro::Task<> finishInto(MacPowerSettingsModel& model, bool& ended) {
  co_await model.finishPendingOperation();
  ended = true;
}

// A central model with the scripted helper route and one power model over it.
class PowerModelTest : public ModelTest {
 protected:
  platform::UserDefaults defaults() const { return *platform::UserDefaults::suite("com.vesk.Quorvane.test-power"); }

  MacPowerSettingsModel& power(std::optional<std::string> coordinator = std::nullopt) {
    if (!model_) make(false, std::move(coordinator));
    power_ = std::make_unique<MacPowerSettingsModel>(model_.get(), defaults());
    return *power_;
  }

  // This Mac, or another, answering as `mac` says.
  std::shared_ptr<PowerMac> serve(const std::string& address) {
    auto mac = std::make_shared<PowerMac>();
    answers_[address] = mac->answer();
    return mac;
  }

  std::vector<std::string> addresses() const {
    std::vector<std::string> list;
    for (const MacPowerSettingsModel::Host& record : power_->hosts.get()) list.push_back(record.address);
    return list;
  }
  const MacPowerSettingsModel::Host& record(const std::string& address) const {
    for (const MacPowerSettingsModel::Host& each : power_->hosts.get()) {
      if (each.address == address) return each;
    }
    static const MacPowerSettingsModel::Host none{.address = "(none)"};
    return none;
  }

  // The switches the shortcut store's file holds, by name.
  std::map<std::string, bool> storedFields() const {
    std::map<std::string, bool> fields;
    const auto stored = ShortcutSettingsStore(storage_).read();
    if (!stored) return {{"(unreadable)", false}};
    for (const auto& [name, value] : stored->fields) fields[name] = value.value;
    return fields;
  }

  std::unique_ptr<MacPowerSettingsModel> power_;
};

}  // namespace tw::testing
