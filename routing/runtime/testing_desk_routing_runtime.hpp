#pragma once

// What tests look at and stage inside a routing runtime.

#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {

class DeskRoutingRuntimeTesting {
 public:
  using Outgoing = DeskRoutingRuntime::Outgoing;

  static const RoutingUnixServer* server(const DeskRoutingRuntime& runtime) { return runtime.server_.get(); }
  static const QTimer* timer(const DeskRoutingRuntime& runtime) { return runtime.timer_.get(); }
  static size_t workspaceObservers(const DeskRoutingRuntime& runtime) { return runtime.observers_.size(); }
  static bool observesTrials(const DeskRoutingRuntime& runtime) { return runtime.trialObserver_ != nullptr; }
  static bool suspended(const DeskRoutingRuntime& runtime) { return runtime.suspended_; }
  static void suspend(DeskRoutingRuntime& runtime, bool suspended) { runtime.suspended_ = suspended; }
  // A key held on this Mac: gone once input stops.
  static void holdKey(DeskRoutingRuntime& runtime) { runtime.passedKeys_.insert(12); }
  static bool holdsKey(const DeskRoutingRuntime& runtime) { return !runtime.passedKeys_.empty(); }
  static void holdButton(DeskRoutingRuntime& runtime) { runtime.passedButtons_.insert(0); }
  static void configure(DeskRoutingRuntime& runtime, RoutingConfiguration config) { runtime.config_ = std::move(config); }
  static const std::optional<RoutingConfiguration>& config(const DeskRoutingRuntime& runtime) { return runtime.config_; }
  static const std::string& deviceID(const DeskRoutingRuntime& runtime) { return runtime.deviceID_; }
  static void setDeviceID(DeskRoutingRuntime& runtime, std::string device) { runtime.deviceID_ = std::move(device); }
  static void fault(DeskRoutingRuntime& runtime, std::string text) { runtime.lastFault_ = std::move(text); }
  static const std::optional<std::string>& lastFault(const DeskRoutingRuntime& runtime) { return runtime.lastFault_; }
  static const std::optional<std::string>& notice(const DeskRoutingRuntime& runtime) {
    return runtime.displayConnectionNotice_;
  }
  // Stands in for the event tap, which is made elsewhere.
  static void installTap(DeskRoutingRuntime& runtime) { runtime.tap_ = std::make_unique<NoTap>(); }
  static void setDrag(DeskRoutingRuntime& runtime, RoutingNativeWindowDrag drag) { runtime.drag_.emplace(std::move(drag)); }
  static void removeTap(DeskRoutingRuntime& runtime) { runtime.tap_.reset(); }
  static bool hasTap(const DeskRoutingRuntime& runtime) { return runtime.tap_ != nullptr; }
  static void openTrial(DeskRoutingRuntime& runtime, double deadline) { runtime.trialDeadline_ = deadline; }
  static void includeWindowDrag(DeskRoutingRuntime& runtime) { runtime.trialIncludesWindowDrag_ = true; }
  static bool dragging(const DeskRoutingRuntime& runtime) { return runtime.drag_.has_value(); }
  static double trialDeadline(const DeskRoutingRuntime& runtime) { return runtime.trialDeadline_; }
  // The tap's answer to one event, as its callback gives it.
  static std::optional<platform::TapEvent> handle(DeskRoutingRuntime& runtime, const platform::TapEvent& event) {
    return runtime.handle(event.type, event);
  }
  static void holdModifiers(DeskRoutingRuntime& runtime, uint64_t flags) { runtime.passedModifiers_ = flags; }
  static const std::set<uint16_t>& swallowedKeys(const DeskRoutingRuntime& runtime) { return runtime.swallowedKeys_; }

  // Attaches `connection` as the link this Mac opened to `device`, as the
  // tick does with one that its connector made.
  static void attachOpened(DeskRoutingRuntime& runtime, const std::shared_ptr<RoutingConnection>& connection,
                           const std::string& device) {
    runtime.outgoingLinks_[device] = connection->id();
    runtime.attach(connection, device);
  }

  static size_t linkCount(const DeskRoutingRuntime& runtime) { return runtime.links_.size(); }
  static std::vector<std::string> linkIDs(const DeskRoutingRuntime& runtime) {
    std::vector<std::string> ids;
    for (const auto& [id, link] : runtime.links_) ids.push_back(id);
    return ids;
  }
  static const DeskRoutingRuntime::Link* link(const DeskRoutingRuntime& runtime, const std::string& id) {
    const auto found = runtime.links_.find(id);
    return found == runtime.links_.end() ? nullptr : &found->second;
  }
  static std::optional<double> retryAfter(const DeskRoutingRuntime& runtime, const std::string& device) {
    const auto found = runtime.retryAfter_.find(device);
    return found == runtime.retryAfter_.end() ? std::nullopt : std::optional<double>(found->second);
  }

  // An outgoing session on the link `linkID`, begun now, as the motion
  // begins one when the pointer leaves for another Mac: the cursor hidden
  // and the pointer's place kept.
  static void beginOutgoing(DeskRoutingRuntime& runtime, const std::string& linkID, const std::string& session,
                            RoutingNativePoint returnPoint) {
    const double now = runtime.now();
    runtime.outgoing_ = Outgoing{linkID, session, 0, false, now, now};
    runtime.returnPoint_ = returnPoint;
    if (!runtime.cursorHidden_) {
      (void)runtime.system_.poster->hideCursor();
      runtime.cursorHidden_ = true;
    }
  }
  static const std::optional<Outgoing>& outgoing(const DeskRoutingRuntime& runtime) { return runtime.outgoing_; }
  static bool receiving(const DeskRoutingRuntime& runtime) { return runtime.incoming_.has_value(); }
  static uint64_t incomingSeq(const DeskRoutingRuntime& runtime) { return runtime.incoming_->seq; }
  static RoutingNativeInjector* injector(const DeskRoutingRuntime& runtime) {
    return runtime.incoming_ ? runtime.incoming_->injector.get() : nullptr;
  }
  static const std::optional<RoutingNativePoint>& returnPoint(const DeskRoutingRuntime& runtime) {
    return runtime.returnPoint_;
  }
  static const std::optional<RoutingNativePoint>& logicalPoint(const DeskRoutingRuntime& runtime) {
    return runtime.logicalPoint_;
  }
  static const std::optional<std::string>& logicalDisplayID(const DeskRoutingRuntime& runtime) {
    return runtime.logicalDisplayID_;
  }
  static bool cursorHidden(const DeskRoutingRuntime& runtime) { return runtime.cursorHidden_; }
  static uint64_t receivedCount(const DeskRoutingRuntime& runtime) { return runtime.receivedCount_; }

 private:
  struct NoTap final : platform::EventTap {
    std::optional<int> source() override { return std::nullopt; }
    std::vector<platform::TapEvent> take() override { return {}; }
    void invalidate() override {}
  };
};

}  // namespace tw
