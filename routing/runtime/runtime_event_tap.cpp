// The routing event tap's answer to each event of the login session: events
// posted by this Mac's injector pass untouched, local input cancels an
// incoming session, held keys and buttons are tracked so that no press and
// its release reach different Macs, and pointer motion is steered by the
// routing geometry, onto another Mac when the pointer is pushed there.
//
// Everything here runs inside the tap's callback on the main thread, which
// must answer at once: sends only queue on the connection.

#include <QUuid>
#include <algorithm>

#include "platform/mac/input/event_tap_source.hpp"
#include "routing/geometry/routing_geometry.hpp"
#include "routing/native/routing_ownership.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {
namespace {

namespace tap = platform::tap_event;

constexpr const char* kNoInputLink = "입력 공유 연결이 없습니다.";
constexpr const char* kTapNotAllowed = "입력 공유 권한을 확인해 주세요.";
// The event types the tap takes: buttons 1-4, 25, 26, pointer 5-7, 27,
// keys 10-12 and the scroll wheel 22.
constexpr uint64_t kRoutingTapMask = 0xE401CFE;

constexpr uint16_t kEscapeKeyCode = 53;
// What the hardware input state is asked for at install: buttons 0-4 and
// key codes 0-126, of which 54-63 are the modifier keys, held as flags.
constexpr int kHighestReadButton = 4;
constexpr int kHighestReadKeyCode = 126;
constexpr int kFirstModifierKeyCode = 54;
constexpr int kLastModifierKeyCode = 63;

bool isPointerType(uint32_t type) {
  return type == tap::mouseMoved || type == tap::leftMouseDragged || type == tap::rightMouseDragged ||
         type == tap::otherMouseDragged;
}
bool isPressType(uint32_t type) {
  return type == tap::leftMouseDown || type == tap::rightMouseDown || type == tap::otherMouseDown;
}
bool isReleaseType(uint32_t type) {
  return type == tap::leftMouseUp || type == tap::rightMouseUp || type == tap::otherMouseUp;
}

uint16_t tapKeyCode(const platform::TapEvent& event) {
  return static_cast<uint16_t>(std::clamp<int64_t>(event.keyCode, 0, 65535));
}

// Half a point inside the frame on each axis: the near edge is raised to
// first, then the far edge lowered to.
RoutingNativePoint insideFrame(RoutingNativePoint point, const Frame& frame) {
  const auto keep = [](double value, double low, double high) { return std::min(std::max(value, low + 0.5), high - 0.5); };
  return {keep(point.x, frame.x, frame.maxX()), keep(point.y, frame.y, frame.maxY())};
}

}  // namespace

void DeskRoutingRuntime::installTap() {
  platform::EventTaps& taps = system_.taps ? *system_.taps : platform::EventTaps::system();
  // The runtime is reached through its anchor, not kept: `stopInput`, which
  // `close` and the destructor run, removes the tap before the runtime goes.
  std::shared_ptr<platform::EventTap> tap =
      taps.create(system_.bundleID.value_or(std::string()), platform::TapLocation::session,
                  platform::TapPlacement::headInsert, false, kRoutingTapMask);
  if (!tap) {
    lastFault_ = kTapNotAllowed;
    return;
  }
  const std::weak_ptr<Anchor> weak = anchor_;
  // The event `handle` gives back goes on as it is, at its new location or
  // with its new type: the system places the pointer there.
  auto source = platform::EventTapSource::make(tap, [weak](const platform::TapEvent& event) -> platform::TapAnswer {
    const auto anchor = weak.lock();
    if (!anchor || !anchor->runtime) return false;
    return anchor->runtime->handle(event.type, event);
  });
  if (!source) {
    tap->invalidate();
    return;
  }
  tap_ = std::move(tap);
  tapSource_ = std::move(source);
  // What this Mac already holds, so that a press made before the tap has
  // its release on this Mac too.
  passedButtons_.clear();
  passedKeys_.clear();
  for (int button = 0; button <= kHighestReadButton; ++button) {
    if (taps.buttonDown(button)) passedButtons_.insert(button);
  }
  for (int key = 0; key <= kHighestReadKeyCode; ++key) {
    if (key >= kFirstModifierKeyCode && key <= kLastModifierKeyCode) continue;
    if (taps.keyDown(key)) passedKeys_.insert(static_cast<uint16_t>(key));
  }
  passedModifiers_ = taps.modifierFlags() & RoutingNativeInputState::modifierMask;
  tapSource_->add();
  tap_->enable();
  lastFault_.reset();
}

std::optional<platform::TapEvent> DeskRoutingRuntime::handle(uint32_t type, platform::TapEvent event) {
  if (type == platform::kTapDisabledByTimeout || type == platform::kTapDisabledByUserInput) {
    endOutgoing(true);
    endIncoming();
    drag_.reset();
    if (tap_) tap_->enable();
    return event;
  }
  // The tag spares the injector's own events; any poster may stamp it, so it
  // proves nothing about where an event came from.
  if (event.userData == RoutingNativeInjector::eventTag) return event;
  ++observedInputCount_;
  if (suspended_ || !config_) return event;

  if (incoming_) {
    if (const auto link = links_.find(incoming_->linkID); link != links_.end()) {
      RoutingWireMessage cancel{RoutingWireKind::cancel};
      cancel.session = incoming_->session;
      const auto connection = link->second.connection;
      (void)connection->send(cancel);
    }
    endIncoming();
  }

  const uint16_t keyCode = tapKeyCode(event);
  const int64_t button = event.mouseButton;
  const bool press = isPressType(type);
  const bool release = isReleaseType(type);
  const bool leftRelease = type == tap::leftMouseUp;
  if (type == tap::keyDown && keyCode == kEscapeKeyCode && (outgoing_ || drag_)) {
    trialDeadline_ = 0;
    stopInput();
    return std::nullopt;
  }
  const bool keyEvent = type == tap::keyDown || type == tap::keyUp;

  if (keyEvent && RoutingOwnership::shouldDrainKey(outgoing_.has_value(), keyCode, swallowedKeys_)) {
    if (type == tap::keyUp) swallowedKeys_.erase(keyCode);
    return std::nullopt;
  }
  if ((press || release) &&
      RoutingOwnership::shouldDrainButton(outgoing_.has_value(), drag_.has_value(), button, swallowedButtons_)) {
    if (release) swallowedButtons_.erase(button);
    return std::nullopt;
  }

  if (!logicalPoint_ || !logicalDisplayID_) {
    const auto display = localDisplayAt({event.locationX, event.locationY});
    if (!display) return event;
    logicalDisplayID_ = *display;
    logicalPoint_ = RoutingNativePoint{event.locationX, event.locationY};
  }

  if (isPointerType(type)) {
    if (RoutingOwnership::shouldDrainButton(outgoing_.has_value(), drag_.has_value(), button, swallowedButtons_)) {
      event.type = tap::mouseMoved;
    }
    return motion(std::move(event), type);
  }

  if (trialIncludesWindowDrag_ && type == tap::leftMouseDown && !outgoing_ && passedButtons_.empty()) {
    const auto display = std::find_if(config_->displays.begin(), config_->displays.end(),
                                      [&](const RoutingDisplay& d) { return d.id == *logicalDisplayID_; });
    if (display != config_->displays.end() && display->deviceID == deviceID_) {
      auto acquired = RoutingNativeWindowDrag::acquire(
          system_.windowDrag.value_or(RoutingNativeWindowDrag::System::standard()),
          RoutingNativePoint{event.locationX, event.locationY});
      if (acquired && *acquired) {
        drag_.emplace(std::move(**acquired));
        swallowedButtons_.insert(0);
        return std::nullopt;
      }
    }
  }
  if (leftRelease && drag_) {
    drag_.reset();
    swallowedButtons_.erase(0);
    return std::nullopt;
  }

  if (!outgoing_) {
    if (press) passedButtons_.insert(button);
    if (release) passedButtons_.erase(button);
    if (type == tap::flagsChanged) passedModifiers_ = event.flags & RoutingNativeInputState::modifierMask;
    if (type == tap::keyUp) passedKeys_.erase(keyCode);
    if (type == tap::keyDown) passedKeys_.insert(keyCode);
    return event;
  }
  remoteModifiers_ = event.flags & RoutingOwnership::transientModifierMask;
  if (press) swallowedButtons_.insert(button);
  if (release) swallowedButtons_.erase(button);
  if (type == tap::keyUp) swallowedKeys_.erase(keyCode);
  if (type == tap::keyDown) swallowedKeys_.insert(keyCode);
  if (const auto input = wireInput(event, type)) {
    if (auto sent = sendInput(*input); !sent) {
      endOutgoing(true);
      lastFault_ = sent.error().message;
    }
  }
  return std::nullopt;
}

std::optional<RoutingWireInput> DeskRoutingRuntime::wireInput(const platform::TapEvent& event, uint32_t type) const {
  RoutingWireInput input;
  input.flags = event.flags & RoutingNativeInjector::allowedFlagsMask;
  const RoutingNativePoint at = logicalPoint_.value_or(RoutingNativePoint{event.locationX, event.locationY});
  const RoutingWirePoint point{at.x, at.y};
  const auto withButton = [&](RoutingWireInputKind kind) {
    input.kind = kind;
    input.point = point;
    input.button = event.mouseButton;
    return input;
  };
  switch (type) {
    case tap::leftMouseDown: return withButton(RoutingWireInputKind::leftMouseDown);
    case tap::leftMouseUp: return withButton(RoutingWireInputKind::leftMouseUp);
    case tap::rightMouseDown: return withButton(RoutingWireInputKind::rightMouseDown);
    case tap::rightMouseUp: return withButton(RoutingWireInputKind::rightMouseUp);
    case tap::otherMouseDown: return withButton(RoutingWireInputKind::otherMouseDown);
    case tap::otherMouseUp: return withButton(RoutingWireInputKind::otherMouseUp);
    case tap::keyDown:
    case tap::keyUp:
      input.kind = type == tap::keyDown ? RoutingWireInputKind::keyDown : RoutingWireInputKind::keyUp;
      input.keyCode = tapKeyCode(event);
      input.repeatPress = event.autorepeat;
      return input;
    case tap::flagsChanged:
      input.kind = RoutingWireInputKind::flagsChanged;
      return input;
    case tap::scrollWheel:
      input.kind = RoutingWireInputKind::scroll;
      input.point = point;
      input.scrollX = event.scrollPointDelta2;
      input.scrollY = event.scrollPointDelta1;
      return input;
    default: return std::nullopt;
  }
}

Expected<void, QuorvaneError> DeskRoutingRuntime::sendInput(const RoutingWireInput& input) {
  if (!outgoing_) return Unexpected{QuorvaneError(kNoInputLink)};
  const auto link = links_.find(outgoing_->linkID);
  if (link == links_.end()) return Unexpected{QuorvaneError(kNoInputLink)};
  outgoing_->seq += 1;
  RoutingWireMessage message{RoutingWireKind::input};
  message.session = outgoing_->session;
  message.seq = outgoing_->seq;
  message.input = input;
  // A failed send may close the link, and its handling erases it.
  const auto connection = link->second.connection;
  if (auto sent = connection->send(message); !sent) return Unexpected{sent.error().quorvaneError()};
  return {};
}

std::optional<platform::TapEvent> DeskRoutingRuntime::motion(platform::TapEvent event, uint32_t type) {
  (void)type;
  if (!config_ || config_->displays.empty() || !logicalDisplayID_ || !logicalPoint_) return event;
  const auto source = std::find_if(config_->displays.begin(), config_->displays.end(),
                                   [&](const RoutingDisplay& d) { return d.id == *logicalDisplayID_; });
  if (source == config_->displays.end()) return event;
  const RoutingDisplay from = *source;
  const RoutingNativePoint p = *logicalPoint_;
  const double dx = event.mouseDeltaX;
  const double dy = event.mouseDeltaY;

  const RoutingDecision decision = RoutingGeometry::route(from.id, Point{p.x, p.y}, Point{dx, dy}, config_->displays,
                                                          from.deviceID, true);
  ++motionCount_;
  json::Json record = {
      {"source", from.id},
      {"nativeX", p.x},
      {"nativeY", p.y},
      {"eventX", event.locationX},
      {"eventY", event.locationY},
      {"deltaX", dx},
      {"deltaY", dy},
      {"passedButtons", passedButtons_.size()},
      {"passedKeys", passedKeys_.size()},
      {"passedModifiers", passedModifiers_},
      {"remoteButtons", swallowedButtons_.size()},
      {"remoteKeys", swallowedKeys_.size()},
      {"remoteModifiers", remoteModifiers_},
      {"windowDrag", drag_.has_value()},
  };
  const RoutingNativePoint moved = insideFrame({p.x + dx, p.y + dy}, from.nativeFrame);

  RoutingDisplay target = from;
  RoutingNativePoint q = moved;
  if (const Point* held = decision.heldPoint()) {
    ++blockedMotionCount_;
    record["decision"] = "noPhysicalNeighbor";
    lastEdge_ = record;
    q = {held->x, held->y};
  } else if (const RoutingTransition* passage = decision.passage()) {
    ++edgeAttemptCount_;
    record["target"] = passage->targetID;
    record["edge"] = std::string(rawValue(passage->sourceEdge));
    const auto found = std::find_if(config_->displays.begin(), config_->displays.end(),
                                    [&](const RoutingDisplay& d) { return d.id == passage->targetID; });
    const char* outcome = "transition";
    if (found == config_->displays.end()) {
      outcome = "targetMissing";
    } else {
      const bool owned = !RoutingOwnership::mayTransition(from.deviceID, found->deviceID, passedButtons_, passedKeys_,
                                                          passedModifiers_, swallowedButtons_, swallowedKeys_,
                                                          remoteModifiers_, drag_.has_value());
      if (config_->unavailableDeviceIDs.count(found->deviceID) > 0) {
        outcome = "targetUnavailable";
      } else if (owned) {
        outcome = "inputOwnedBySource";
      } else if (found->deviceID != deviceID_ && usableLink(found->deviceID) == nullptr) {
        outcome = "peerNotReady";
      } else {
        ++transitionCount_;
        target = *found;
        q = {passage->nativePoint.x, passage->nativePoint.y};
      }
    }
    record["decision"] = outcome;
    lastEdge_ = record;
  } else {
    record["decision"] = "unchanged";
    lastMotion_ = record;
    if (!outgoing_ && !drag_ && nativeFrameHolds(from.nativeFrame, {event.locationX, event.locationY})) {
      logicalPoint_ = RoutingNativePoint{event.locationX, event.locationY};
      return event;
    }
  }
  lastMotion_ = record;

  const bool remote = target.deviceID != deviceID_;
  if (target.deviceID != from.deviceID) {
    if (remote) {
      const RoutingNativePoint home = returnPoint_.value_or(insideFrame(p, from.nativeFrame));
      endOutgoing(false);
      returnPoint_ = home;
      const Link* link = usableLink(target.deviceID);
      if (!link) return std::nullopt;
      const auto screen = config_->screenByID.find(target.id);
      if (screen == config_->screenByID.end()) return std::nullopt;
      const auto connection = link->connection;
      const double at = now();
      outgoing_ = Outgoing{connection->id(),
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(), 0, false, at,
                           at};
      RoutingWireMessage begin{RoutingWireKind::begin};
      begin.session = outgoing_->session;
      begin.targetDisplayUUID = screen->second.uuid;
      begin.point = RoutingWirePoint{q.x, q.y};
      if (!connection->send(begin)) {
        endOutgoing(true);
        return std::nullopt;
      }
      if (!cursorHidden_) {
        if (system_.poster->hideCursor() != 0) {
          endOutgoing(true);
          return std::nullopt;
        }
        cursorHidden_ = true;
      }
      if (const auto park = localDisplayAt(home)) {
        const auto parked = std::find_if(config_->displays.begin(), config_->displays.end(),
                                         [&](const RoutingDisplay& d) { return d.id == *park; });
        const Frame& frame = parked->nativeFrame;
        if (system_.poster->warpCursor({frame.x + frame.width / 2, frame.y + frame.height / 2}) != 0) {
          endOutgoing(true);
          return std::nullopt;
        }
      }
    } else {
      endOutgoing(false);
    }
  }
  logicalDisplayID_ = target.id;
  logicalPoint_ = q;

  if (remote) {
    RoutingWireInput input{RoutingWireInputKind::mouseMoved};
    input.point = RoutingWirePoint{q.x, q.y};
    input.flags = event.flags & RoutingNativeInjector::allowedFlagsMask;
    if (auto sent = sendInput(input); !sent) {
      endOutgoing(true);
      lastFault_ = sent.error().message;
    }
    return std::nullopt;
  }
  if (system_.poster->warpCursor({q.x, q.y}) != 0) {
    endOutgoing(true);
    drag_.reset();
    return std::nullopt;
  }
  if (!drag_) {
    event.locationX = q.x;
    event.locationY = q.y;
    return event;
  }
  if (auto moved = drag_->move(q); !moved) {
    drag_.reset();
    lastFault_ = moved.error().message;
    return std::nullopt;
  }
  ++windowMoveCount_;
  return std::nullopt;
}

}  // namespace tw
