// What the status menu offers beyond its own controls: the monitor read and
// the compare-and-set write of the native control dispatcher, and the state
// the runtime status report prints under "monitorControls".

#include <QPointer>
#include <iterator>
#include <utility>

#include "app/status_menu/monitor_status_menu.hpp"
#include "app/status_menu/views/monitor_hud.hpp"
#include "app/status_menu/views/monitor_menu_windows.hpp"
#include "monitors/monitor_brightness_method.hpp"
#include "monitors/monitor_controls.hpp"
#include "monitors/monitor_hardware.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/apps/status_item.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/security/permissions.hpp"

namespace tw {

namespace {

// The most the event log may take of the runtime status reply, whose whole
// is refused above 16 KB: 32 entries with the longest failure texts need
// about 11 KB, which leaves too little for the rest of the report.
constexpr size_t kEventsBudget = 8192;

json::Json optionalText(const std::optional<std::string>& text) { return text ? json::Json(*text) : json::Json(nullptr); }

// The display number a screen entry names, when it names one.
std::optional<uint32_t> screenDisplayNumber(const platform::ScreenEntry& screen) {
  if (!screen.number || !screen.number->is_number_unsigned()) return std::nullopt;
  const uint64_t number = screen.number->get<uint64_t>();
  if (number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// The newest entries of the log whose JSON text fits `kEventsBudget`, oldest first.
json::Json newestEvents(const std::vector<MonitorControls::Event>& events) {
  size_t used = 2;  // the brackets
  auto first = events.end();
  while (first != events.begin()) {
    const size_t size = json::Json(*std::prev(first)).dump().size() + 1;  // with its comma
    if (used + size > kEventsBudget) break;
    used += size;
    --first;
  }
  json::Json kept = json::Json::array();
  for (auto entry = first; entry != events.end(); ++entry) kept.push_back(*entry);
  return kept;
}

}  // namespace

QCoro::Task<Expected<std::vector<MonitorControlState>, MonitorError>> MonitorStatusMenu::remoteRead() {
  if (closed_ || controls_->hasPendingWrites()) co_return Unexpected{MonitorError(RemoteFailure::busy)};
  // A fresh read of the hardware, without the titles of the controls' own rows.
  std::vector<MonitorHardware::Display> displays = MonitorHardware::displays(*environment_.displays);
  auto rows = co_await hardware_->read(std::move(displays));
  co_return rows;
}

QCoro::Task<Expected<double, MonitorError>> MonitorStatusMenu::remoteWrite(std::string uuid, double expected,
                                                                           double desired, bool volume,
                                                                           Admission admission) {
  // Never interleaved with a local write, nor with another display operation.
  if (closed_ || controls_->hasPendingWrites() || !powerAvailable_()) {
    co_return Unexpected{MonitorError(RemoteFailure::busy)};
  }
  const QPointer<MonitorStatusMenu> self(this);
  std::vector<MonitorHardware::Display> displays = MonitorHardware::displays(*environment_.displays);
  auto level = co_await hardware_->remoteWrite(std::move(uuid), expected, desired, volume, std::move(displays),
                                               std::move(admission));
  if (level && self) self->refresh();
  co_return level;
}

json::Json MonitorStatusMenu::screenGeometry(const platform::DisplayBounds& topLeftFrame) const {
  // The platform counts y upwards from the bottom of the first screen; a
  // rectangle's top there is that screen's height less its top-left y.
  const auto screens = environment_.displays->screens();
  const double firstTop = screens.empty() ? 0 : screens.front().frame.y + screens.front().frame.height;
  const double firstHeight = screens.empty() ? 0 : screens.front().frame.height;
  const double top = firstHeight - topLeftFrame.y;
  return {{"x", topLeftFrame.x}, {"y", firstTop - top}, {"width", topLeftFrame.width}, {"height", topLeftFrame.height}};
}

json::Json MonitorStatusMenu::monitorsReport() const {
  json::Json monitors = json::Json::array();
  for (const auto& row : controls_->monitors.get()) {
    monitors.push_back({{"id", row.id},
                        {"displayID", row.displayID},
                        {"name", row.name},
                        {"title", row.displayTitle()},
                        {"brightness", row.brightness},
                        {"method", std::string(rawValue(row.method))},
                        {"volume", row.volume ? json::Json(*row.volume) : json::Json(nullptr)}});
  }
  return monitors;
}

json::Json MonitorStatusMenu::diagnostics() const {
  platform::Permissions* grants = environment_.grants;
  const std::string& bundleID = environment_.bundleID;
  json::Json report = json::Json::object();
  report["keyboardEnabled"] = controls_->keyboardEnabled.get();
  report["keyTapEnabled"] = keyTapEnabled_;
  report["pendingWrites"] = controls_->hasPendingWrites();
  report["accessibilityTrusted"] = grants && grants->accessibilityTrusted(bundleID, /*prompt=*/false);
  report["listenEventAccess"] = grants && grants->listenAccess(bundleID) == platform::ListenAccess::granted;
  report["postEventAccess"] = grants && grants->postAccess(bundleID);
  report["statusItemVisible"] = statusItem_ && statusItem_->isVisible();
  report["controlsPanelVisible"] = windows_ && windows_->panelVisible();
  report["popoverVisible"] = windows_ && windows_->popoverShown();
  const auto button = statusItem_ ? statusItem_->buttonFrame() : std::nullopt;
  report["statusButtonFrame"] = button ? screenGeometry(*button) : json::Json(nullptr);

  json::Json mainWindow(nullptr);
  if (platform::Application* application = environment_.application ? environment_.application() : nullptr) {
    for (const auto& window : application->windows()) {
      if (!window.visible || !window.isTitledMainWindow()) continue;
      if (window.frame) {
        mainWindow = screenGeometry({window.frame->x, window.frame->y, window.frame->width, window.frame->height});
        mainWindow["scale"] = window.scale;
      }
      break;
    }
  }
  report["mainWindowFrame"] = std::move(mainWindow);

  const auto pointer = environment_.displays->pointer();
  json::Json pointerDisplay(nullptr);
  if (pointer) {
    for (const auto& screen : environment_.displays->screens()) {
      if (!platform::pointerIn(*pointer, screen.frame)) continue;
      if (const auto number = screenDisplayNumber(screen)) pointerDisplay = *number;
      break;
    }
  }
  report["pointerDisplayID"] = std::move(pointerDisplay);
  report["pointerX"] = pointer ? json::Json(pointer->x) : json::Json(nullptr);
  report["pointerY"] = pointer ? json::Json(pointer->y) : json::Json(nullptr);

  report["keyTapThread"] = "dedicated";
  report["keyTapFault"] = optionalText(keyTapFault_);
  report["forwardedBrightnessFiltering"] = keyInput_ && keyInput_->policy().capturesForwardedBrightness();
  report["keyTapEventMask"] = keyInput_ ? keyInput_->filteringMask() : uint64_t{0};
  report["error"] = optionalText(controls_->error.get());
  report["events"] = newestEvents(controls_->events);
  report["nativeObservationReads"] = controls_->nativeObservationReads;
  report["nativeObservationChanges"] = controls_->nativeObservationChanges;
  report["receivedKeys"] = receivedKeys_;
  report["handledKeys"] = handledKeys_;
  report["hud"] = hud_ ? hud_->diagnostics() : json::Json{{"visible", false}};
  report["monitors"] = monitorsReport();
  return report;
}

}  // namespace tw
