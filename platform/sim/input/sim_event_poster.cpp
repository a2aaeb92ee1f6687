#include "platform/sim/input/sim_event_poster.hpp"

#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/mac/input/event_taps.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/sim_frameworks.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

bool isKey(InputEventKind kind) {
  return kind == InputEventKind::keyDown || kind == InputEventKind::keyUp || kind == InputEventKind::flagsChanged;
}

const char* buttonName(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return "left";
    case MouseButton::right:
      return "right";
    case MouseButton::other:
      return "other";
  }
  return "left";
}

json::Json pointOf(const InputPoint& point) { return {{"x", point.x}, {"y", point.y}}; }

InputPoint pointFrom(const json::Json& value, InputPoint fallback) {
  if (!value.is_object()) return fallback;
  const auto x = value.find("x");
  const auto y = value.find("y");
  if (x == value.end() || y == value.end() || !x->is_number() || !y->is_number()) return fallback;
  return {x->get<double>(), y->get<double>()};
}

constexpr InputPoint kStartingPointer{800, 500};

// Where the pointer stands: a lagging move counts once it is due.
InputPoint pointerOf(const json::Json& input, int64_t uptimeNs) {
  const InputPoint standing = pointFrom(input.value("pointer", json::Json()), kStartingPointer);
  const json::Json target = input.value("pointerTarget", json::Json());
  if (target.is_object() && target.value("dueUptimeNs", INT64_MAX) <= uptimeNs) return pointFrom(target, standing);
  return standing;
}

// The record of one posted event: what a test must see, typed text included.
json::Json eventRecord(const InputEvent& event, int64_t uptimeNs) {
  json::Json record = {{"at", static_cast<double>(uptimeNs) / 1e9}, {"kind", inputEventKindName(event.kind)}};
  if (isKey(event.kind)) {
    record["keyCode"] = event.keyCode;
    record["autorepeat"] = event.autorepeat;
    if (!event.text.empty()) record["text"] = QString::fromStdU16String(event.text).toStdString();
  } else if (event.kind == InputEventKind::scrollWheel) {
    record["units"] = event.scrollUnit == ScrollUnit::pixel ? "pixel" : "line";
    record["wheel1"] = event.wheel1;
    record["wheel2"] = event.wheel2;
    record["wheel3"] = event.wheel3;
  } else {
    record["button"] = buttonName(event.button);
    record["buttonNumber"] = event.buttonNumber;
  }
  record["flags"] = event.flags;
  record["clickState"] = event.clickState;
  record["userData"] = event.userData;
  record["location"] = pointOf(event.location);
  record["poster"] = static_cast<int64_t>(::getpid());
  return record;
}

// What a listening tap reads of it.
json::Json tapEventOf(const InputEvent& event) {
  json::Json tapEvent = {{"type", static_cast<uint32_t>(event.kind)}, {"sourcePid", static_cast<int64_t>(::getpid())},
                         {"flags", event.flags}, {"userData", event.userData}};
  if (isMouseEventKind(event.kind)) {
    tapEvent["x"] = event.location.x;
    tapEvent["y"] = event.location.y;
    tapEvent["button"] = event.buttonNumber;
  }
  tapEvent["sourceState"] = event.source ? static_cast<int64_t>(event.source->id) : kCombinedSessionStateID;
  if (isMouseEventKind(event.kind)) {
    tapEvent["deltaX"] = event.mouseDeltaX;
    tapEvent["deltaY"] = event.mouseDeltaY;
  }
  if (isKey(event.kind)) {
    tapEvent["keyCode"] = event.keyCode;
    tapEvent["autorepeat"] = event.autorepeat;
  }
  if (event.kind == InputEventKind::scrollWheel) {
    const char* axis1 = event.scrollUnit == ScrollUnit::pixel ? "scrollPoint1" : "scrollLine1";
    const char* axis2 = event.scrollUnit == ScrollUnit::pixel ? "scrollPoint2" : "scrollLine2";
    tapEvent[axis1] = event.wheel1;
    tapEvent[axis2] = event.wheel2;
  }
  return tapEvent;
}

constexpr int32_t kCursorCallFailed = 1000;
constexpr int32_t kCursorIllegalArgument = 1001;

// Changes input.json's "pointer" in place, so that what else it holds (the
// cursor's hidden count) stays.
void setPointerPlace(json::Json& document, const InputPoint& at) {
  json::Json& pointer = document["pointer"];
  if (!pointer.is_object()) pointer = json::Json::object();
  pointer["x"] = at.x;
  pointer["y"] = at.y;
}

// Edits input.json's "pointer" in one transaction: 0, or the failure.
template <class Edit>
int32_t editPointer(const SimHome& home, Edit edit) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return kCursorCallFailed;
  auto input = editInput(*transaction);
  if (!input) return kCursorCallFailed;
  edit(**input);
  return transaction->commit() ? 0 : kCursorCallFailed;
}

// Hiding and showing nest: the pointer's hidden count moves by `step`, never
// below 0.
int32_t stepHiddenCount(const std::optional<SimHome>& home, const char* fault, int64_t step) {
  if (!home) return kCursorCallFailed;
  if (const auto failed = consultApiFault(*home, fault, {}).failedStatus) return *failed;
  return editPointer(*home, [step](json::Json& document) {
    setPointerPlace(document, pointerOf(document, 0));
    json::Json& pointer = document["pointer"];
    pointer["hiddenCount"] = std::max<int64_t>(0, pointer.value("hiddenCount", int64_t{0}) + step);
  });
}

// A posted mouse event moves the pointer, as the pointer's state allows.
void movePointer(const SimHome& home, const InputPoint& to, int64_t uptimeNs) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return;
  auto input = editInput(*transaction);
  if (!input) return;
  json::Json& document = **input;
  const json::Json state = document.value("pointerState", json::Json::object());
  if (state.value("stuck", false)) return;
  setPointerPlace(document, pointerOf(document, uptimeNs));
  document.erase("pointerTarget");
  const int64_t lagMs = state.value("lagMs", int64_t{0});
  if (lagMs > 0) {
    document["pointerTarget"] = {{"x", to.x}, {"y", to.y}, {"dueUptimeNs", uptimeNs + lagMs * 1'000'000}};
  } else {
    setPointerPlace(document, to);
  }
  (void)transaction->commit();
}

}  // namespace

const char* inputEventKindName(InputEventKind kind) {
  switch (kind) {
    case InputEventKind::leftMouseDown:
      return "leftMouseDown";
    case InputEventKind::leftMouseUp:
      return "leftMouseUp";
    case InputEventKind::rightMouseDown:
      return "rightMouseDown";
    case InputEventKind::rightMouseUp:
      return "rightMouseUp";
    case InputEventKind::mouseMoved:
      return "mouseMoved";
    case InputEventKind::keyDown:
      return "keyDown";
    case InputEventKind::keyUp:
      return "keyUp";
    case InputEventKind::scrollWheel:
      return "scrollWheel";
    case InputEventKind::leftMouseDragged:
      return "leftMouseDragged";
    case InputEventKind::rightMouseDragged:
      return "rightMouseDragged";
    case InputEventKind::flagsChanged:
      return "flagsChanged";
    case InputEventKind::otherMouseDown:
      return "otherMouseDown";
    case InputEventKind::otherMouseUp:
      return "otherMouseUp";
    case InputEventKind::otherMouseDragged:
      return "otherMouseDragged";
  }
  return "unknown";
}

bool SimEventPoster::preflight(const std::string& bundleID) const {
  return SimPermissions(home_).postAccess(bundleID);
}

std::optional<InputEvent> SimEventPoster::made(InputEvent event) const {
  if (!home_) return std::nullopt;
  if (consultApiFault(*home_, "api:events.create", {{}, {{"kind", inputEventKindName(event.kind)}}}).failedStatus) {
    return std::nullopt;
  }
  return event;
}

std::optional<InputEvent> SimEventPoster::keyEvent(uint16_t keyCode, bool down) const {
  InputEvent event;
  event.kind = down ? InputEventKind::keyDown : InputEventKind::keyUp;
  event.keyCode = keyCode;
  event.location = pointer();
  return made(event);
}

std::optional<InputEvent> SimEventPoster::mouseEvent(InputEventKind kind, InputPoint at, MouseButton button) const {
  if (button == MouseButton::other) return otherMouseEvent(kind, at, 2);
  if (!isMouseEventKind(kind) || !std::isfinite(at.x) || !std::isfinite(at.y)) return std::nullopt;
  InputEvent event;
  event.kind = kind;
  event.location = at;
  event.button = button;
  event.buttonNumber = button == MouseButton::right ? 1 : 0;
  return made(event);
}

std::optional<InputEvent> SimEventPoster::otherMouseEvent(InputEventKind kind, InputPoint at, int64_t number) const {
  if (!isMouseEventKind(kind) || !std::isfinite(at.x) || !std::isfinite(at.y) || number < 0 || number > 31) {
    return std::nullopt;
  }
  InputEvent event;
  event.kind = kind;
  event.location = at;
  event.button = MouseButton::other;
  event.buttonNumber = number;
  return made(event);
}

std::optional<InputEvent> SimEventPoster::scrollEvent(int32_t wheel1, int32_t wheel2) const {
  InputEvent event;
  event.kind = InputEventKind::scrollWheel;
  event.wheel1 = wheel1;
  event.wheel2 = wheel2;
  event.location = pointer();
  return made(event);
}

std::optional<InputEvent> SimEventPoster::pixelScrollEvent(int32_t wheel1, int32_t wheel2, int32_t wheel3) const {
  InputEvent event;
  event.kind = InputEventKind::scrollWheel;
  event.scrollUnit = ScrollUnit::pixel;
  event.wheel1 = wheel1;
  event.wheel2 = wheel2;
  event.wheel3 = wheel3;
  event.location = pointer();
  return made(event);
}

std::optional<InputEventSource> SimEventPoster::privateSource() const {
  if (!home_ || consultApiFault(*home_, "api:events.source", {}).failedStatus) return std::nullopt;
  // Above the identifiers of the session's and the hardware's states.
  static std::atomic<uint64_t> lastSource{0x100};
  return InputEventSource{++lastSource};
}

void SimEventPoster::post(const InputEvent& event) const { deliver(event, TapEntry::hid); }

void SimEventPoster::postAtSession(const InputEvent& event) const {
  if (!home_) return;
  // Delivered on the queue's thread, so that the posting thread may be the
  // one whose own active tap must answer.
  const SimHome home = *home_;
  (void)sessionDeliveries().run([home, event] { SimEventPoster(home).deliver(event, TapEntry::session); });
}

void SimEventPoster::waitForSessionDeliveries() { sessionDeliveries().run([] {}).waitForFinished(); }

SerialQueue& SimEventPoster::sessionDeliveries() {
  static SerialQueue queue("sim.events.session-delivery");
  return queue;
}

void SimEventPoster::deliver(const InputEvent& event, TapEntry entry) const {
  if (!home_ || !home_->folderExists()) return;
  if (consultApiFault(*home_, "api:events.post", {{}, {{"kind", inputEventKindName(event.kind)}}}).effect) return;
  const int64_t now = SimClock(*home_).uptime().count();
  const TapRoute taps = routeThroughTaps(*home_, readInput(*home_), {tapEventOf(event)}, entry);
  if (taps.swallowed) {
    // An active tap took the event: it goes no further, as on a Mac.
    (void)appendRecord(*home_, "input-log.jsonl",
                       {{"at", static_cast<double>(now) / 1e9},
                        {"event", inputEventKindName(event.kind)},
                        {"posted", true},
                        {"route", taps.route},
                        {"end", "swallowed"}});
    return;
  }
  const json::Json& route = taps.route;
  if (isMouseEventKind(event.kind)) {
    // A tap may have passed the event on at another location.
    const json::Json& passed = taps.events.front();
    movePointer(*home_, {passed.value("x", event.location.x), passed.value("y", event.location.y)}, now);
  }
  (void)appendRecord(*home_, "events.jsonl", eventRecord(event, now));
  (void)appendRecord(*home_, "input-log.jsonl",
                     {{"at", static_cast<double>(now) / 1e9},
                      {"event", inputEventKindName(event.kind)},
                      {"posted", true},
                      {"route", route},
                      {"end", "system"}});
}

InputPoint SimEventPoster::pointer() const {
  if (!home_) return kStartingPointer;
  return pointerOf(readInput(*home_), SimClock(*home_).uptime().count());
}

int32_t SimEventPoster::warpCursor(InputPoint to) const {
  if (!home_) return kCursorCallFailed;
  if (const auto failed = consultApiFault(*home_, "api:events.warp", {}).failedStatus) return *failed;
  if (!std::isfinite(to.x) || !std::isfinite(to.y)) return kCursorIllegalArgument;
  return editPointer(*home_, [&](json::Json& document) {
    setPointerPlace(document, to);
    document.erase("pointerTarget");
  });
}

int32_t SimEventPoster::hideCursor() const { return stepHiddenCount(home_, "api:events.hideCursor", 1); }

int32_t SimEventPoster::showCursor() const { return stepHiddenCount(home_, "api:events.showCursor", -1); }

bool SimScreenLock::available() const { return frameworkOffers(home_, "login", "SACLockScreenImmediate"); }

void SimScreenLock::lockNow() const {
  if (!home_ || !available()) return;
  auto transaction = Transaction::begin(*home_);
  if (!transaction) return;
  if (!transaction->has("console")) transaction->create("console", initialConsoleDocument());
  auto console = transaction->edit("console");
  if (!console) return;
  const json::Json facility = (**console).value("lockFacility", json::Json::object());
  const int64_t delayMs = std::max<int64_t>(0, facility.value("confirmAfterMs", int64_t{300}));
  (**console)["pendingLock"] = {{"dueUptimeNs", SimClock(*home_).uptime().count() + delayMs * 1'000'000}};
  (void)transaction->commit();
}

}  // namespace tw::platform::sim

namespace tw::platform {

const EventPoster& EventPoster::system() {
  static const sim::SimEventPoster poster(sim::SimHome::ofThisProcess());
  return poster;
}

const ScreenLock& ScreenLock::system() {
  static const sim::SimScreenLock lock(sim::SimHome::ofThisProcess());
  return lock;
}

}  // namespace tw::platform
