#include "routing/native/routing_native_input.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

constexpr const char* kFramesMessage = "입력 대상 화면 좌표를 확인할 수 없습니다.";
constexpr const char* kFlagsMessage = "지원하지 않는 보조 키 입력입니다.";
constexpr const char* kPointMessage = "입력 위치가 연결된 화면 밖입니다.";
constexpr const char* kKeyMessage = "키보드 입력 순서 또는 키 코드가 올바르지 않습니다.";
constexpr const char* kButtonMessage = "마우스 버튼 입력 순서가 올바르지 않습니다.";
constexpr const char* kScrollMessage = "스크롤 입력 범위가 올바르지 않습니다.";

constexpr size_t kMaximumFrames = 64;
constexpr int64_t kLastButton = 4;
constexpr uint16_t kLastKeyCode = 126;
constexpr double kMaximumScroll = 4096;

Unexpected<QuorvaneError> refused(const char* message) { return Unexpected(QuorvaneError(message)); }

bool withinCoordinates(double value) {
  return std::isfinite(value) && std::fabs(value) <= RoutingNativeInputState::maximumCoordinate;
}

// The right and bottom edges belong to the next display, not this one.
bool contains(const Frame& frame, RoutingNativePoint point) {
  return frame.x <= point.x && point.x < frame.maxX() && frame.y <= point.y && point.y < frame.maxY();
}

bool isModifierCode(uint16_t code) {
  return code >= RoutingNativeInputState::firstModifierCode && code <= RoutingNativeInputState::lastModifierCode;
}

bool withinScroll(double amount) { return std::isfinite(amount) && std::fabs(amount) <= kMaximumScroll; }

}  // namespace

uint64_t RoutingNativeInput::flags() const {
  return std::visit([](const auto& input) { return input.flags; }, value);
}

std::optional<RoutingNativePoint> RoutingNativeInput::point() const {
  if (const auto* pointer = std::get_if<Pointer>(&value)) return pointer->point;
  if (const auto* button = std::get_if<Button>(&value)) return button->point;
  if (const auto* scroll = std::get_if<Scroll>(&value)) return scroll->point;
  return std::nullopt;
}

Expected<RoutingNativeInputState, QuorvaneError> RoutingNativeInputState::make(std::vector<Frame> frames) {
  if (frames.empty() || frames.size() > kMaximumFrames) return refused(kFramesMessage);
  for (const Frame& frame : frames) {
    if (!valid(frame)) return refused(kFramesMessage);
  }
  RoutingNativeInputState state;
  state.point = {frames.front().midX(), frames.front().midY()};
  state.frames = std::move(frames);
  return state;
}

bool RoutingNativeInputState::valid(const Frame& frame) {
  for (const double value : {frame.x, frame.y, frame.width, frame.height, frame.maxX(), frame.maxY()}) {
    if (!withinCoordinates(value)) return false;
  }
  return frame.width >= 1 && frame.height >= 1;
}

Expected<void, QuorvaneError> RoutingNativeInputState::validate(const RoutingNativeInput& input) const {
  if ((input.flags() & ~allowedFlagsMask) != 0) return refused(kFlagsMessage);
  if (const auto point = input.point()) {
    const bool inside = std::isfinite(point->x) && std::isfinite(point->y) &&
                        std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return contains(f, *point); });
    if (!inside) return refused(kPointMessage);
  }
  if (const auto* key = std::get_if<RoutingNativeInput::Key>(&input.value)) {
    if (key->keyCode > kLastKeyCode || isModifierCode(key->keyCode)) return refused(kKeyMessage);
    const bool held = keys.contains(key->keyCode);
    // A press is a first press of a key not held, or a repetition of one
    // held; a release ends a held key and is never a repetition.
    const bool inOrder = key->down ? held == key->repeat : held && !key->repeat;
    if (!inOrder) return refused(kKeyMessage);
  }
  if (const auto* button = std::get_if<RoutingNativeInput::Button>(&input.value)) {
    if (button->button < 0 || button->button > kLastButton) return refused(kButtonMessage);
    if (buttons.contains(button->button) == button->down) return refused(kButtonMessage);
  }
  if (const auto* scroll = std::get_if<RoutingNativeInput::Scroll>(&input.value)) {
    if (!withinScroll(scroll->horizontal) || !withinScroll(scroll->vertical)) return refused(kScrollMessage);
  }
  return {};
}

Expected<void, QuorvaneError> RoutingNativeInputState::accept(const RoutingNativeInput& input) {
  auto checked = validate(input);
  if (!checked) return checked;
  if (const auto at = input.point()) point = *at;
  flags = input.flags();
  if (const auto* button = std::get_if<RoutingNativeInput::Button>(&input.value)) {
    if (button->down) {
      buttons.insert(button->button);
    } else {
      buttons.erase(button->button);
    }
  }
  if (const auto* key = std::get_if<RoutingNativeInput::Key>(&input.value)) {
    if (key->down) {
      keys.insert(key->keyCode);
    } else {
      keys.erase(key->keyCode);
    }
  }
  return {};
}

std::vector<RoutingNativeInput> RoutingNativeInputState::releases() {
  std::vector<RoutingNativeInput> out;
  for (const uint16_t key : keys) out.push_back({RoutingNativeInput::Key{key, false, false, flags}});
  for (const int64_t button : buttons) out.push_back({RoutingNativeInput::Button{button, false, point, flags}});
  if (flags != 0) out.push_back({RoutingNativeInput::Modifiers{0}});
  keys.clear();
  buttons.clear();
  flags = 0;
  return out;
}

Expected<RoutingNativeInput, RoutingTransportError> nativeInput(const RoutingWireInput& wire) {
  using Kind = RoutingWireInputKind;
  const uint64_t flags = wire.flags.value_or(0) & RoutingNativeInputState::allowedFlagsMask;
  if (wire.kind == Kind::flagsChanged) return RoutingNativeInput{RoutingNativeInput::Modifiers{flags}};
  if (wire.kind == Kind::keyDown || wire.kind == Kind::keyUp) {
    if (!wire.keyCode) return Unexpected(RoutingTransportError(RoutingTransportError::Case::invalidMessage));
    return RoutingNativeInput{
        RoutingNativeInput::Key{*wire.keyCode, wire.kind == Kind::keyDown, wire.repeatPress.value_or(false), flags}};
  }
  // Every other kind happens at a point, already in this Mac's coordinates.
  if (!wire.point) return Unexpected(RoutingTransportError(RoutingTransportError::Case::invalidMessage));
  const RoutingNativePoint point{wire.point->x, wire.point->y};
  switch (wire.kind) {
    case Kind::leftMouseDown:
    case Kind::leftMouseUp:
      return RoutingNativeInput{RoutingNativeInput::Button{0, wire.kind == Kind::leftMouseDown, point, flags}};
    case Kind::rightMouseDown:
    case Kind::rightMouseUp:
      return RoutingNativeInput{RoutingNativeInput::Button{1, wire.kind == Kind::rightMouseDown, point, flags}};
    case Kind::otherMouseDown:
    case Kind::otherMouseUp:
      return RoutingNativeInput{
          RoutingNativeInput::Button{wire.button.value_or(2), wire.kind == Kind::otherMouseDown, point, flags}};
    case Kind::scroll:
      return RoutingNativeInput{
          RoutingNativeInput::Scroll{wire.scrollX.value_or(0), wire.scrollY.value_or(0), point, flags}};
    case Kind::mouseMoved:
    case Kind::leftMouseDragged:
    case Kind::rightMouseDragged:
    case Kind::otherMouseDragged:
    case Kind::keyDown:
    case Kind::keyUp:
    case Kind::flagsChanged:
      break;
  }
  return RoutingNativeInput{RoutingNativeInput::Pointer{point, flags}};
}

}  // namespace tw
