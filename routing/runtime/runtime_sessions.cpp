// Ending the runtime's sessions and stopping input, and whether the
// configuration still describes this Mac's displays.

#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {

bool DeskRoutingRuntime::nativeFrameHolds(const Frame& frame, RoutingNativePoint point) {
  return point.x >= frame.x && point.x < frame.maxX() && point.y >= frame.y && point.y < frame.maxY();
}

bool DeskRoutingRuntime::nativeFramesMatch() const {
  if (!config_) return false;
  std::map<std::string, Frame> configured;
  for (const RoutingDisplay& display : config_->localDisplays()) {
    const auto screen = config_->screenByID.find(display.id);
    if (screen != config_->screenByID.end()) configured[screen->second.uuid] = display.nativeFrame;
  }
  return configured == system_.displays();
}

std::optional<std::string> DeskRoutingRuntime::localDisplayAt(RoutingNativePoint point) const {
  if (!config_) return std::nullopt;
  for (const RoutingDisplay& display : config_->displays) {
    if (display.deviceID == deviceID_ && nativeFrameHolds(display.nativeFrame, point)) return display.id;
  }
  return std::nullopt;
}

void DeskRoutingRuntime::stopInput() {
  endOutgoing(true);
  endIncoming();
  drag_.reset();
  if (tap_) tap_->invalidate();
  if (tapSource_) tapSource_->remove();
  tapSource_.reset();
  tap_.reset();
  logicalDisplayID_.reset();
  logicalPoint_.reset();
  passedButtons_.clear();
  passedKeys_.clear();
  passedModifiers_ = 0;
}

void DeskRoutingRuntime::endOutgoing(bool returnHome) {
  if (outgoing_) {
    const Outgoing ended = *std::exchange(outgoing_, std::nullopt);
    if (const auto link = links_.find(ended.linkID); link != links_.end()) {
      RoutingWireMessage end{RoutingWireKind::end};
      end.session = ended.session;
      // A failed send may close the link, and its handling erases it.
      const auto connection = link->second.connection;
      (void)connection->send(end);
    }
  }
  if (returnHome && returnPoint_) {
    // A warp moves the pointer without an event that the tap would see.
    (void)system_.poster->warpCursor({returnPoint_->x, returnPoint_->y});
    logicalPoint_ = *returnPoint_;
    logicalDisplayID_ = localDisplayAt(*returnPoint_);
  }
  if (cursorHidden_) {
    (void)system_.poster->showCursor();
    cursorHidden_ = false;
  }
  returnPoint_.reset();
  remoteModifiers_ = 0;
}

void DeskRoutingRuntime::endIncoming() {
  if (!incoming_) return;
  // Ending the injector releases what it holds, which may post events; the
  // session is gone before that.
  const std::unique_ptr<RoutingNativeInjector> injector = std::move(incoming_->injector);
  incoming_.reset();
  if (injector) injector->end();
  logicalDisplayID_.reset();
  logicalPoint_.reset();
}

}  // namespace tw
