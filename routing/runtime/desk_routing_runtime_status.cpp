// What the runtime reports: the state published through `onState` and the
// status record answered to a status request.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {

namespace {

constexpr const char* kActive = "입력 공유 시험 중";
constexpr const char* kPreparingPeers = "다른 Mac의 입력 공유 연결을 준비하고 있습니다.";
constexpr const char* kVerifying = "배치를 저장했습니다. 입력 공유를 검증하고 있습니다.";

}  // namespace

std::optional<std::string> DeskRoutingRuntime::shownText() const {
  return lastFault_ ? lastFault_ : displayConnectionNotice_;
}

void DeskRoutingRuntime::publish() {
  if (!config_) {
    if (onState) onState(false, shownText());
    return;
  }
  const bool everyPeerReady = std::all_of(config_->peers.begin(), config_->peers.end(),
                                          [&](const auto& peer) { return usableLink(peer.first) != nullptr; });
  const bool active = tap_ && !config_->peers.empty() && everyPeerReady;
  std::optional<std::string> message;
  if (active) {
    message = kActive;
  } else if (const auto shown = shownText()) {
    message = shown;
  } else {
    message = now() < trialDeadline_ ? kPreparingPeers : kVerifying;
  }
  if (onState) onState(active, message);
}

std::string DeskRoutingRuntime::statusJSON() const {
  const RoutingNativePermissions permissions = permissions_();
  json::Json readyPeers = json::Json::array();
  for (const auto& [device, linkID] : outgoingLinks_) {
    if (usableLink(device)) readyPeers.push_back(device);
  }
  const json::Json status = {
      {"deviceID", deviceID_},
      {"configured", config_.has_value()},
      {"active", tap_ != nullptr},
      {"permissions",
       {{"accessibility", permissions.accessibility}, {"listen", permissions.listen}, {"post", permissions.post}}},
      {"configDigest", config_ ? config_->configDigest : std::string("inactive")},
      {"readyPeers", std::move(readyPeers)},
      {"receiving", incoming_.has_value()},
      {"sending", outgoing_.has_value()},
      {"trialSecondsRemaining", std::max(0.0, trialDeadline_ - now())},
      {"transitions", transitionCount_},
      {"receivedEvents", receivedCount_},
      {"observedInputs", observedInputCount_},
      {"windowMoves", windowMoveCount_},
      {"motionEvents", motionCount_},
      {"edgeAttempts", edgeAttemptCount_},
      {"blockedMotions", blockedMotionCount_},
      {"lastMotion", lastMotion_},
      {"lastEdge", lastEdge_},
      {"windowDragTrial", trialIncludesWindowDrag_},
      {"error", shownText().value_or(std::string())},
  };
  try {
    // The record's own type keeps keys in the order written; the plain one
    // sorts them.
    return nlohmann::json(status).dump();
  } catch (const json::Json::type_error&) {
    return "{}";  // a text that is not UTF-8
  } catch (...) {
    return {};
  }
}

}  // namespace tw
