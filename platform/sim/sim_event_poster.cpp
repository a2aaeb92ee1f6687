#include "platform/sim/sim_event_poster.hpp"

#include <unistd.h>

#include <QString>
#include <cmath>

#include "platform/sim/faults.hpp"
#include "platform/sim/jsonl_log.hpp"
#include "platform/sim/sim_clock.hpp"
#include "platform/sim/sim_console.hpp"
#include "platform/sim/sim_frameworks.hpp"
#include "platform/sim/sim_input.hpp"
#include "platform/sim/sim_permissions.hpp"
#include "platform/sim/transaction.hpp"

namespace tw::platform::sim {

namespace {

bool isMouse(InputEventKind kind) {
  return kind == InputEventKind::leftMouseDown || kind == InputEventKind::leftMouseUp ||
         kind == InputEventKind::rightMouseDown || kind == InputEventKind::rightMouseUp ||
         kind == InputEventKind::mouseMoved;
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
  if (event.kind == InputEventKind::keyDown || event.kind == InputEventKind::keyUp) {
    record["keyCode"] = event.keyCode;
    if (!event.text.empty()) record["text"] = QString::fromStdU16String(event.text).toStdString();
  } else if (event.kind == InputEventKind::scrollWheel) {
    record["wheel1"] = event.wheel1;
    record["wheel2"] = event.wheel2;
  } else {
    record["button"] = event.button == MouseButton::left ? "left" : "right";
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
  if (isMouse(event.kind)) {
    tapEvent["x"] = event.location.x;
    tapEvent["y"] = event.location.y;
  }
  if (event.kind == InputEventKind::scrollWheel) {
    tapEvent["scrollLine1"] = event.wheel1;
    tapEvent["scrollLine2"] = event.wheel2;
  }
  return tapEvent;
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
  document["pointer"] = pointOf(pointerOf(document, uptimeNs));
  document.erase("pointerTarget");
  const int64_t lagMs = state.value("lagMs", int64_t{0});
  if (lagMs > 0) {
    document["pointerTarget"] = {{"x", to.x}, {"y", to.y}, {"dueUptimeNs", uptimeNs + lagMs * 1'000'000}};
  } else {
    document["pointer"] = pointOf(to);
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
  if (!isMouse(kind) || !std::isfinite(at.x) || !std::isfinite(at.y)) return std::nullopt;
  InputEvent event;
  event.kind = kind;
  event.location = at;
  event.button = button;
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

void SimEventPoster::post(const InputEvent& event) const {
  if (!home_ || !home_->folderExists()) return;
  if (consultApiFault(*home_, "api:events.post", {{}, {{"kind", inputEventKindName(event.kind)}}}).effect) return;
  const int64_t now = SimClock(*home_).uptime().count();
  const TapRoute taps = routeThroughTaps(*home_, readInput(*home_), {tapEventOf(event)});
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
  if (isMouse(event.kind)) movePointer(*home_, event.location, now);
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
