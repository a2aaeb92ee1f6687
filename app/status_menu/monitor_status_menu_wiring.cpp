// What the status menu injects into the controls model: every operation
// that reaches the hardware, the HUD, the permissions, the delegate's
// display-off and rotation, settings and quit. Each holds the menu weakly
// and, once it is gone, does nothing, answers empty or fails with a fixed
// message.

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <set>
#include <utility>

#include "app/displays/display_off_requests.hpp"
#include "app/status_menu/monitor_status_menu.hpp"
#include "app/status_menu/views/monitor_hud.hpp"
#include "contracts/display_sleep_target.hpp"
#include "controller/model/quorvane_model.hpp"
#include "monitors/monitor_audio_output.hpp"
#include "monitors/monitor_audio_routing.hpp"
#include "monitors/monitor_controls.hpp"
#include "monitors/monitor_display_names.hpp"
#include "monitors/monitor_hardware.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw {

namespace {

constexpr const char* kMenuControlsEnded = "제어가 종료되었습니다.";
constexpr const char* kMenuNoSleepTarget = "화면 끄기 대상을 확인할 수 없습니다.";
constexpr const char* kMenuSleepRunning = "화면 끄기 요청이 진행 중입니다.";
constexpr const char* kMenuSettingsBusy = "설정 변경이 끝난 뒤 다시 시도해 주세요.";

using Menu = QPointer<MonitorStatusMenu>;
using RPCFailure = AllMacDisplaySleepOperation::RPCFailure;
template <class T>
using Result = MonitorControls::Result<T>;

MonitorError menuRefusal(const char* message) { return MonitorError(QuorvaneError(message)); }

}  // namespace

struct MonitorStatusMenuWiring {
  static Result<std::vector<MonitorControlState>> read(Menu self) {
    if (!self) co_return std::vector<MonitorControlState>();
    std::vector<MonitorHardware::Display> displays = MonitorHardware::displays(*self->environment_.displays);
    auto states = co_await self->hardware_->read(std::move(displays));
    if (!states || !self) co_return states;
    const std::map<std::string, std::string> titles = self->names_(*states);
    for (auto& state : *states) {
      const auto title = titles.find(state.id);
      state.title = title == titles.end() ? std::nullopt : std::optional<std::string>(title->second);
    }
    co_return states;
  }

  static Result<double> write(Menu self, std::string id, double level, bool volume) {
    if (!self) co_return Unexpected{menuRefusal(kMenuControlsEnded)};
    auto written = co_await self->hardware_->write(std::move(id), level, volume, false);
    co_return written;
  }

  static Result<double> adjust(Menu self, std::string id, std::vector<MonitorAdjustment> changes, bool volume,
                               std::optional<MonitorBrightnessInput> input, MonitorControls::RelativeReporter reporter) {
    if (!self) co_return Unexpected{menuRefusal(kMenuControlsEnded)};
    auto adjusted = co_await self->hardware_->adjust(std::move(id), std::move(changes), volume, false, input,
                                                     std::move(reporter));
    co_return adjusted;
  }

  static Result<double> confirm(Menu self, std::string id, bool volume) {
    if (!self) co_return Unexpected{menuRefusal(kMenuControlsEnded)};
    auto confirmed = co_await self->hardware_->confirm(std::move(id), volume);
    co_return confirmed;
  }

  static QCoro::Task<std::vector<MonitorBrightnessObservation>> observe(Menu self, std::vector<MonitorControlState> rows,
                                                                        bool recover) {
    if (!self) co_return std::vector<MonitorBrightnessObservation>();
    MonitorHardware& hardware = *self->hardware_;
    if (recover) {
      auto recovered = co_await hardware.recoverNative(std::move(rows));
      co_return recovered;
    }
    auto observed = co_await hardware.observeNative(std::move(rows));
    co_return observed;
  }

  // The fallback's helper requests: blanking ("on") is never held back;
  // everything else, bringing displays back included, waits until neither
  // the central model nor its display settings are busy.
  static QCoro::Task<Expected<RPCResponse, RPCFailure>> guardedRPC(QPointer<QuorvaneModel> model,
                                                                   std::string address, RPCRequest request,
                                                                   platform::TaskContext context) {
    const bool blanking = request.operation == DisplaySleepCommand::operation && request.token == std::string("on");
    if (!blanking && model && DisplayOffRequests::modelBusy(*model)) {
      co_return Unexpected{RPCFailure::failure(QuorvaneError(kMenuSettingsBusy))};
    }
    auto reply = co_await DisplayOffRequests::modelRPC(model, std::move(address), std::move(request), std::move(context));
    co_return reply;
  }

  static Result<void> sleepDisplays(Menu self, MonitorStatusMenu::Sleep sleep, QPointer<QuorvaneModel> model,
                                    bool all) {
    if (!self) co_return Unexpected{menuRefusal(kMenuNoSleepTarget)};
    self->closeMenu(false);
    if (sleep) {
      auto outcome = co_await sleep(all);
      if (!outcome) co_return Unexpected{MonitorError(outcome.error())};
      co_return Expected<void, MonitorError>{};
    }
    if (!model) co_return Unexpected{menuRefusal(kMenuNoSleepTarget)};
    AllMacDisplaySleepOperation& operation = self->fallbackSleep_;
    const std::vector<DisplaySleepTarget> configured =
        DisplaySleepTarget::configured(model->peers.get(), model->coordinatorAddress);
    std::vector<DisplaySleepTarget> targets = operation.includingRestores(configured);
    if (!all) std::erase_if(targets, [](const DisplaySleepTarget& target) { return !target.address.empty(); });
    const bool enabled = !operation.needsRestore(targets);
    AllMacDisplaySleepOperation::RPC rpc = [model](std::string address, RPCRequest request,
                                                   platform::TaskContext context) {
      return guardedRPC(model, std::move(address), std::move(request), std::move(context));
    };
    // The preflight and the context are named and passed, not temporaries of
    // the awaited call: GCC 12 destroyed the defaulted context twice, and the
    // run then read its freed cancellation state.
    const AllMacDisplaySleepOperation::Preflight noPreflight;
    const platform::TaskContext context;
    auto running = operation.run(std::move(targets), enabled, noPreflight, std::move(rpc), context);
    const auto report = co_await running;
    if (!report) co_return Unexpected{menuRefusal(kMenuSleepRunning)};
    if (const auto message = report->failureMessage()) co_return Unexpected{MonitorError(QuorvaneError(*message))};
    co_return Expected<void, MonitorError>{};
  }

  static void rotateScreen(Menu self, MonitorStatusMenu::Rotate rotate, DisplayRotationAction action,
                           std::optional<int64_t> degrees) {
    if (!self || !self->powerAvailable_() || !rotate) return;
    if (action == DisplayRotationAction::rotate && !self->rotationTarget_) return;
    self->closeMenu(false);
    // The delegate rotates later, from the main loop, never inside this call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [rotate = std::move(rotate), action, degrees, target = self->rotationTarget_] { rotate(action, degrees, target); },
        Qt::QueuedConnection);
  }
};

MonitorStatusMenu::Names MonitorStatusMenu::titleFunction(QuorvaneModel& model) {
  return [model = QPointer<QuorvaneModel>(&model)](const std::vector<MonitorControlState>& states) {
    if (!model) return std::map<std::string, std::string>();
    std::set<std::string> localOwners;
    for (const auto& [owner, address] : model->addresses) {
      if (address.empty()) localOwners.insert(owner);
    }
    const QuorvaneModel* resolver = model.data();
    return MonitorDisplayNames::titles(states, model->screens.get(), localOwners,
                                       [resolver](const Screen& screen) { return resolver->displayTitle(screen, false); });
  };
}

void MonitorStatusMenu::injectCallbacks(QuorvaneModel& model) {
  using Wiring = MonitorStatusMenuWiring;
  MonitorControls& controls = *controls_;
  const Menu self(this);
  controls.read = [self] { return Wiring::read(self); };
  controls.write = [self](std::string id, double level, bool volume) {
    return Wiring::write(self, std::move(id), level, volume);
  };
  controls.readNative = [self](std::vector<MonitorControlState> rows) {
    return Wiring::observe(self, std::move(rows), false);
  };
  controls.recoverNative = [self](std::vector<MonitorControlState> rows) {
    return Wiring::observe(self, std::move(rows), true);
  };
  controls.adjust = [self](std::string id, std::vector<MonitorAdjustment> changes, bool volume,
                           std::optional<MonitorBrightnessInput> input, MonitorControls::RelativeReporter reporter) {
    return Wiring::adjust(self, std::move(id), std::move(changes), volume, input, std::move(reporter));
  };
  controls.brightnessInputQueued = [self](const std::string& id) -> uint64_t {
    return self ? self->hardware_->noteBrightnessInput(id) : 0;
  };
  controls.confirm = [self](std::string id, bool volume) { return Wiring::confirm(self, std::move(id), volume); };
  controls.showHUD = [self](const MonitorControlState& row, bool volume) {
    if (self && self->hud_) self->hud_->show(row, volume, std::nullopt, false);
  };
  controls.showRelativeHUD = [self](const MonitorControlState& row, double baseline, bool rebase) {
    if (self && self->hud_) self->hud_->show(row, false, baseline, rebase);
  };
  controls.updateHUD = [self](const MonitorControlState& row, bool volume) {
    if (self && self->hud_) self->hud_->update(row, volume);
  };
  controls.audioTarget = [self]() -> std::optional<std::string> {
    if (!self) return std::nullopt;
    const auto output = MonitorAudioOutput::nameNeedingDDC();
    if (!output) return std::nullopt;
    return MonitorAudioRouting::target(*output, self->controls_->monitors.get());
  };
  const Environment& environment = environment_;
  controls.showPermissions = [self, isBackground = environment.isBackground,
                              fromBackground = environment.showPermissionsFromBackground,
                              window = environment.showPermissionsWindow] {
    if (self) self->closeMenu(true);
    if (isBackground && isBackground()) {
      if (fromBackground) fromBackground();
    } else if (window) {
      window();
    }
  };
  controls.sleepDisplays = [self, sleep = sleep, model = QPointer<QuorvaneModel>(&model)](bool all) {
    return Wiring::sleepDisplays(self, sleep, model, all);
  };
  controls.showSettings = [self, openSettings = openSettings] {
    if (self) self->closeMenu(false);
    if (openSettings) openSettings();
  };
  controls.rotateScreen = [self, rotate = rotate](DisplayRotationAction action, std::optional<int64_t> degrees) {
    Wiring::rotateScreen(self, rotate, action, degrees);
  };
  controls.quit = [stopAll = environment.stopAll] {
    if (stopAll) stopAll();
  };
}

}  // namespace tw
