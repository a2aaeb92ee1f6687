#include "routing/native/routing_native_injector.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <variant>

namespace tw {

namespace {

constexpr const char* kSetupMessage = "입력 전달 권한 또는 연결 대기 시간이 올바르지 않습니다.";
constexpr const char* kEndedMessage = "입력 전달 연결이 종료되었습니다.";
constexpr const char* kExpiredMessage = "입력 전달 연결이 만료되었습니다.";
constexpr const char* kModifierEventMessage = "보조 키 입력을 만들지 못했습니다.";
constexpr const char* kEventMessage = "전달할 입력을 만들지 못했습니다.";

constexpr double kShortestTimeout = 0.25;
constexpr double kLongestTimeout = 5;
constexpr double kLongestCheckInterval = 0.25;

using platform::InputEvent;
using platform::InputEventKind;
using platform::InputPoint;
using platform::MouseButton;

InputPoint at(RoutingNativePoint point) { return {point.x, point.y}; }

// Halves away from zero, as a person's wheel would count them.
int32_t wholePixels(double amount) { return static_cast<int32_t>(std::lround(amount)); }

std::optional<InputEvent> buttonEvent(const platform::EventPoster& poster, const RoutingNativeInput::Button& button) {
  std::optional<InputEvent> event;
  if (button.button == 0) {
    event = poster.mouseEvent(button.down ? InputEventKind::leftMouseDown : InputEventKind::leftMouseUp,
                              at(button.point), MouseButton::left);
  } else if (button.button == 1) {
    event = poster.mouseEvent(button.down ? InputEventKind::rightMouseDown : InputEventKind::rightMouseUp,
                              at(button.point), MouseButton::right);
  } else {
    event = poster.otherMouseEvent(button.down ? InputEventKind::otherMouseDown : InputEventKind::otherMouseUp,
                                   at(button.point), button.button);
  }
  if (event) event->clickState = 1;
  return event;
}

// A move becomes a drag of the lowest-numbered button held.
std::optional<InputEvent> pointerEvent(const platform::EventPoster& poster, const RoutingNativeInput::Pointer& pointer,
                                       const std::set<int64_t>& heldButtons) {
  if (heldButtons.empty()) return poster.mouseEvent(InputEventKind::mouseMoved, at(pointer.point), MouseButton::left);
  const int64_t lowest = *heldButtons.begin();
  if (lowest == 0) return poster.mouseEvent(InputEventKind::leftMouseDragged, at(pointer.point), MouseButton::left);
  if (lowest == 1) return poster.mouseEvent(InputEventKind::rightMouseDragged, at(pointer.point), MouseButton::right);
  return poster.otherMouseEvent(InputEventKind::otherMouseDragged, at(pointer.point), lowest);
}

std::optional<InputEvent> keyEvent(const platform::EventPoster& poster, const RoutingNativeInput::Key& key) {
  auto event = poster.keyEvent(key.keyCode, key.down);
  if (event) event->autorepeat = key.repeat;
  return event;
}

std::optional<InputEvent> scrollEvent(const platform::EventPoster& poster, const RoutingNativeInput::Scroll& scroll) {
  auto event = poster.pixelScrollEvent(wholePixels(scroll.vertical), wholePixels(scroll.horizontal), 0);
  if (event) event->location = at(scroll.point);
  return event;
}

}  // namespace

Expected<std::unique_ptr<RoutingNativeInjector>, QuorvaneError> RoutingNativeInjector::make(
    std::vector<Frame> frames, RoutingNativeInjectorFacilities facilities, double timeout) {
  const bool timeoutValid = std::isfinite(timeout) && timeout >= kShortestTimeout && timeout <= kLongestTimeout;
  if (!timeoutValid || !facilities.poster.preflight(facilities.bundleID)) {
    return Unexpected(QuorvaneError(kSetupMessage));
  }
  const auto source = facilities.poster.privateSource();
  if (!source) return Unexpected(QuorvaneError(kSetupMessage));
  auto state = RoutingNativeInputState::make(std::move(frames));
  if (!state) return Unexpected(state.error());
  return std::unique_ptr<RoutingNativeInjector>(
      new RoutingNativeInjector(std::move(*state), std::move(facilities), *source, timeout));
}

RoutingNativeInjector::RoutingNativeInjector(RoutingNativeInputState state, RoutingNativeInjectorFacilities facilities,
                                             platform::InputEventSource source, double timeout)
    : state_(std::move(state)),
      facilities_(std::move(facilities)),
      source_(source),
      timeout_(timeout),
      deadline_(now() + timeout),
      timer_(std::make_unique<QTimer>()) {
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(static_cast<int>(std::lround(std::min(timeout * 0.5, kLongestCheckInterval) * 1000)));
  // The timer never keeps the injector alive: its owner's session does.
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [self = QPointer<RoutingNativeInjector>(this)] {
    if (self) self->checkExpiry();
  });
  timer_->start();
}

RoutingNativeInjector::~RoutingNativeInjector() { end(); }

Expected<void, QuorvaneError> RoutingNativeInjector::inject(const RoutingNativeInput& input) {
  if (ended_) return Unexpected(QuorvaneError(kEndedMessage));
  if (now() >= deadline_) {
    expire();
    return Unexpected(QuorvaneError(kExpiredMessage));
  }
  auto checked = state_.validate(input);
  if (!checked) {
    end();
    return checked;
  }
  auto events = makeEvents(input, state_.flags, state_.buttons);
  if (!events) {
    end();
    return Unexpected(events.error());
  }
  auto accepted = state_.accept(input);
  if (!accepted) {
    end();
    return accepted;
  }
  post(std::move(*events));
  if (!ended_) heartbeat();
  return {};
}

void RoutingNativeInjector::heartbeat() {
  if (ended_) return;
  const double current = now();
  if (current < deadline_) {
    deadline_ = current + timeout_;
  } else {
    expire();
  }
}

void RoutingNativeInjector::end() {
  if (ended_) return;
  ended_ = true;
  timer_.reset();
  uint64_t previousFlags = state_.flags;
  std::set<int64_t> heldButtons = state_.buttons;
  for (const RoutingNativeInput& release : state_.releases()) {
    // A release that cannot be made is skipped: the rest must still go out.
    if (auto events = makeEvents(release, previousFlags, heldButtons)) post(std::move(*events));
    previousFlags = release.flags();
    if (const auto* button = std::get_if<RoutingNativeInput::Button>(&release.value)) {
      heldButtons.erase(button->button);
    }
  }
}

void RoutingNativeInjector::checkExpiry() {
  if (!ended_ && now() >= deadline_) expire();
}

void RoutingNativeInjector::expire() {
  expired_ = true;
  end();
}

Expected<std::vector<InputEvent>, QuorvaneError> RoutingNativeInjector::makeEvents(
    const RoutingNativeInput& input, uint64_t previousFlags, const std::set<int64_t>& heldButtons) const {
  const platform::EventPoster& poster = facilities_.poster;
  std::vector<InputEvent> events;
  const uint64_t flags = input.flags();
  uint64_t current = previousFlags;
  for (const auto& [flag, key] : RoutingNativeInputState::modifierKeys) {
    if ((previousFlags & flag) == (flags & flag)) continue;
    const bool pressed = (flags & flag) != 0;
    auto event = poster.keyEvent(key, pressed);
    if (!event) return Unexpected(QuorvaneError(kModifierEventMessage));
    event->kind = InputEventKind::flagsChanged;
    current = pressed ? current | flag : current & ~flag;
    event->flags = current;
    events.push_back(*event);
  }
  if (std::holds_alternative<RoutingNativeInput::Modifiers>(input.value)) return events;

  std::optional<InputEvent> main;
  if (const auto* button = std::get_if<RoutingNativeInput::Button>(&input.value)) main = buttonEvent(poster, *button);
  if (const auto* pointer = std::get_if<RoutingNativeInput::Pointer>(&input.value)) {
    main = pointerEvent(poster, *pointer, heldButtons);
  }
  if (const auto* key = std::get_if<RoutingNativeInput::Key>(&input.value)) main = keyEvent(poster, *key);
  if (const auto* scroll = std::get_if<RoutingNativeInput::Scroll>(&input.value)) main = scrollEvent(poster, *scroll);
  if (!main) return Unexpected(QuorvaneError(kEventMessage));
  main->flags = flags;
  events.push_back(*main);
  return events;
}

void RoutingNativeInjector::post(std::vector<InputEvent> events) const {
  for (InputEvent& event : events) {
    event.userData = eventTag;
    facilities_.poster.postAtSession(event);
  }
}

double RoutingNativeInjector::now() const {
  return std::chrono::duration<double>(facilities_.clock.uptime()).count();
}

}  // namespace tw
