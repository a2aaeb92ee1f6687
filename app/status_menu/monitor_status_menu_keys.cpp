// The status menu's contact with the world outside the popover: the
// media-key tap that follows the application in front, the poll of the
// built-in brightness that backs off while nothing changes, and the
// reaction to a changed screen configuration. The tap's callbacks carry the
// token of the tap that made them, so that a replaced tap changes nothing.

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include "app/permissions/app_permissions_model.hpp"
#include "app/status_menu/monitor_status_menu.hpp"
#include "app/status_menu/views/monitor_hud.hpp"
#include "app/status_menu/views/monitor_menu_windows.hpp"
#include "monitors/monitor_controls.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

// The poll's first and longest pause, and the pause before the read a screen
// notice asks for (notices that come closer together make one read).
constexpr platform::Clock::Nanoseconds kPollFirstDelay = 1s;
constexpr platform::Clock::Nanoseconds kPollLongestDelay = 8s;
constexpr platform::Clock::Nanoseconds kScreenHintDelay = 100ms;

// Ends a task's handle on every way out.
struct KeysTaskEnd {
  TaskHandle handle;
  ~KeysTaskEnd() { handle.finish(); }
};

// One pause of a loop, in a frame of its own: the loop then awaits only
// named tasks, never a temporary awaitable.
QCoro::Task<bool> pauseFor(const platform::Clock& clock, platform::Clock::Nanoseconds span,
                           platform::CancellationToken cancellation) {
  const bool slept = co_await platform::ClockSleep::forDuration(clock, span, std::move(cancellation));
  co_return slept;
}

// The screen list's number value as the display number it names, 0 when
// it names none.
uint32_t screenNumberOf(const platform::ScreenEntry& screen) {
  if (!screen.number || !screen.number->is_number_unsigned()) return 0;
  const uint64_t number = screen.number->get<uint64_t>();
  return number > UINT32_MAX ? 0 : static_cast<uint32_t>(number);
}

}  // namespace

double MonitorStatusMenu::uptime() const {
  return std::chrono::duration<double>(environment_.clock->uptime()).count();
}

void MonitorStatusMenu::refreshKeyboardPermission() {
  if (closed_) return;
  startKeys();
  environment_.permissions().refresh();
}

void MonitorStatusMenu::startKeys() {
  if (closed_) return;
  const bool trusted =
      environment_.grants && environment_.grants->accessibilityTrusted(environment_.bundleID, /*prompt=*/false);
  if (!trusted || !environment_.eventTaps) {
    stopKeys();
    return;
  }
  const auto front = environment_.frontmost ? environment_.frontmost() : std::nullopt;
  const MonitorInputPolicy policy = MonitorInputPolicy::foreground(
      front ? front->categoryType : std::nullopt, front && front->supportsGameMode.value_or(false));
  if (keyInput_) {
    if (keyInput_->policy() == policy) return;
    stopKeys();
  }

  keyInputToken_ = platform::crypto::newUuid();
  const QPointer<MonitorStatusMenu> self(this);
  keyInput_ = std::make_unique<MonitorInputTap>(
      *environment_.eventTaps, environment_.bundleID, *environment_.clock, policy,
      [self, token = keyInputToken_](const MonitorInputTap::Command& command) {
        if (self) self->deliverKey(token, command);
      },
      [self, token = keyInputToken_](bool enabled, const std::optional<std::string>& fault) {
        // The tap's thread: nothing of the menu is touched here.
        platform::postToMainThread([self, token, enabled, fault] {
          if (self) self->keyTapStatus(token, enabled, fault);
        });
      });
  // The displays are in place before the first key can arrive.
  updateKeySnapshot();
  keyInput_->start();
}

void MonitorStatusMenu::stopKeys() {
  // Late callbacks of the old tap no longer match.
  keyInputToken_ = platform::crypto::newUuid();
  if (keyInput_) keyInput_->close();
  keyInput_.reset();
  keyTapEnabled_ = false;
  controls_->keyboardEnabled = false;
}

void MonitorStatusMenu::keyTapStatus(const std::string& token, bool enabled, const std::optional<std::string>& fault) {
  if (closed_ || token != keyInputToken_) return;
  keyTapEnabled_ = enabled;
  keyTapFault_ = fault;
  controls_->keyboardEnabled = enabled;
  if (enabled) return;
  // The token stays: a later `startKeys` makes a new tap.
  if (keyInput_) keyInput_->close();
  keyInput_.reset();
}

void MonitorStatusMenu::deliverKey(const std::string& token, const MonitorInputTap::Command& command) {
  if (closed_ || token != keyInputToken_ || !keyInput_) return;
  if (uptime() - command.time > MonitorInputTap::commandLifetime) return;
  const auto& monitors = controls_->monitors.get();
  const auto monitor = std::ranges::find_if(monitors, [&](const auto& row) { return row.id == command.targetID; });
  if (monitor == monitors.end()) return;
  if (!command.key.isBrightness()) {
    const auto target = controls_->audioTarget ? controls_->audioTarget() : std::nullopt;
    if (!target || *target != command.targetID) return;
  }
  const std::string name = command.key.name();
  ++receivedKeys_[name];
  const uint32_t displayID = monitor->displayID;
  if (controls_->handle(command.key, displayID, command.fine)) ++handledKeys_[name];
}

MonitorInputTap::Snapshot MonitorStatusMenu::keySnapshot() const {
  MonitorInputTap::Snapshot snapshot;
  for (const auto& monitor : controls_->monitors.get()) {
    const auto facts = environment_.displays->facts(monitor.displayID);
    snapshot.displays.push_back({monitor, facts ? facts->bounds : platform::DisplayBounds{}});
  }
  snapshot.audioTarget = controls_->audioTarget ? controls_->audioTarget() : std::nullopt;
  return snapshot;
}

void MonitorStatusMenu::updateKeySnapshot() {
  if (keyInput_) keyInput_->update(keySnapshot());
}

void MonitorStatusMenu::startNativePolling() {
  if (nativePollTask_) nativePollTask_->cancel();
  nativePollTask_ = TaskHandle();
  (void)nativePoll(QPointer<MonitorStatusMenu>(this), *nativePollTask_);
}

QCoro::Task<> MonitorStatusMenu::nativePoll(QPointer<MonitorStatusMenu> self, TaskHandle handle) {
  KeysTaskEnd end{handle};
  if (!self) co_return;
  // The clock outlives the menu.
  const platform::Clock& clock = *self->environment_.clock;
  const platform::CancellationToken cancellation = handle.cancellation();
  platform::Clock::Nanoseconds delay = kPollFirstDelay;
  while (!cancellation.isCancelled()) {
    QCoro::Task<bool> pause = pauseFor(clock, delay, cancellation);
    const bool slept = co_await pause;
    if (!slept || !self || self->closed_) co_return;
    self->updateKeySnapshot();
    QCoro::Task<bool> observation = self->controls_->observeNative();
    const bool changed = co_await observation;
    if (!self || cancellation.isCancelled()) co_return;
    delay = changed ? kPollFirstDelay : std::min(delay * 2, kPollLongestDelay);
  }
}

void MonitorStatusMenu::screenParametersChanged() {
  if (closed_) return;
  std::vector<std::string> signature = screenSignature();
  if (signature != screensSignature_) {
    screensSignature_ = std::move(signature);
    if (hud_) hud_->close();
    refresh();
    return;
  }
  if (nativeHintTask_) nativeHintTask_->cancel();
  nativeHintTask_ = TaskHandle();
  (void)nativeHint(QPointer<MonitorStatusMenu>(this), *nativeHintTask_);
}

QCoro::Task<> MonitorStatusMenu::nativeHint(QPointer<MonitorStatusMenu> self, TaskHandle handle) {
  KeysTaskEnd end{handle};
  if (!self) co_return;
  const platform::Clock& clock = *self->environment_.clock;
  const bool slept = co_await platform::ClockSleep::forDuration(clock, kScreenHintDelay, handle.cancellation());
  if (!slept || !self || self->closed_) co_return;
  const platform::CancellationToken uncancelled;
  (void)co_await self->controls_->observeNative(uncancelled);
}

std::vector<std::string> MonitorStatusMenu::screenSignature() const {
  std::vector<std::string> signature;
  for (const auto& screen : environment_.displays->screens()) {
    const uint32_t number = screenNumberOf(screen);
    const auto facts = number == 0 ? std::nullopt : environment_.displays->facts(number);
    std::ostringstream text;
    text << number << '/' << (facts && facts->uuid ? *facts->uuid : std::string()) << '/'
         << screen.localizedName.value_or(std::string()) << '/' << screen.frame.x << ',' << screen.frame.y << ','
         << screen.frame.width << ',' << screen.frame.height;
    signature.push_back(text.str());
  }
  std::ranges::sort(signature);
  return signature;
}

}  // namespace tw
