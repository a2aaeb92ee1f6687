// The runtime's links: attaching a connection, the local hello, when a link
// may carry input, opening links to the peers, what a link's close leaves
// behind, and the tick that drives links and sessions.

#include <algorithm>

#include "platform/mac/services/tool.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {

namespace {

constexpr const char* kScreensSettling = "화면 연결이 안정되기를 기다리고 있습니다.";
constexpr const char* kPermissionsNeeded = "입력 공유를 사용하려면 이 Mac의 접근 권한이 필요합니다.";
constexpr const char* kLinkLost = "입력 공유 연결이 끊겨 이 Mac으로 돌아왔습니다.";
constexpr const char* kLinkSilent = "입력 공유 연결이 응답하지 않아 이 Mac으로 돌아왔습니다.";

// Where the application lies inside the applications folder: the same on
// every Mac of the desk.
constexpr const char* kPeerExecutableInApplications = "/Tarnwick.app/Contents/MacOS/Tarnwick";

bool everyPermission(const RoutingWirePermissions& permissions) {
  return permissions.accessibility && permissions.listen && permissions.post;
}

}  // namespace

Expected<std::string> DeskRoutingRuntime::peerExecutable() {
  // Never a literal macOS path: without the mapped folder there is no program.
  auto applications = platform::macPath("/Applications");
  if (!applications) return applications;
  return *applications + kPeerExecutableInApplications;
}

void DeskRoutingRuntime::attach(const std::shared_ptr<RoutingConnection>& connection,
                                const std::optional<std::string>& expected) {
  if (!connection) return;
  links_[connection->id()] = Link{connection, expected, std::nullopt};
  const std::weak_ptr<Anchor> weakRuntime = anchor_;
  const std::weak_ptr<RoutingConnection> weakConnection = connection;
  const std::string id = connection->id();
  connection->onMessage = [weakRuntime, weakConnection](const RoutingWireMessage& message) {
    const auto anchor = weakRuntime.lock();
    const auto open = weakConnection.lock();
    if (anchor && anchor->runtime && open) anchor->runtime->receive(message, open);
  };
  connection->onClose = [weakRuntime, id](const std::optional<RoutingTransportError>&) {
    const auto anchor = weakRuntime.lock();
    if (anchor && anchor->runtime) anchor->runtime->linkClosed(id);
  };
  if (!connection->send(localHello(permissions_()))) connection->close();
}

std::vector<RoutingWireDisplay> DeskRoutingRuntime::helloDisplays() const {
  std::vector<RoutingWireDisplay> displays;
  if (!config_) return displays;
  for (const RoutingDisplay& display : config_->displays) {
    const auto screen = config_->screenByID.find(display.id);
    if (screen == config_->screenByID.end()) continue;
    displays.push_back({screen->second.uuid, display.id, display.deviceID, display.nativeFrame, display.physicalFrame});
  }
  return displays;
}

RoutingWireMessage DeskRoutingRuntime::localHello(const RoutingNativePermissions& permissions) const {
  RoutingWireHello hello;
  hello.deviceID = deviceID_;
  hello.displays = helloDisplays();
  hello.permissions = {permissions.accessibility, permissions.listen, permissions.post};
  hello.configDigest = config_ ? config_->configDigest : std::string("inactive");
  RoutingWireMessage message{RoutingWireKind::hello};
  message.hello = std::move(hello);
  return message;
}

void DeskRoutingRuntime::greetEveryLink(const RoutingNativePermissions& permissions) {
  const RoutingWireMessage hello = localHello(permissions);
  // A failed send may close its link, which leaves the map at once.
  const auto links = links_;
  for (const auto& [id, link] : links) (void)link.connection->send(hello);
}

void DeskRoutingRuntime::linkClosed(const std::string& linkID) {
  if (outgoing_ && outgoing_->linkID == linkID) {
    endOutgoing(true);
    lastFault_ = kLinkLost;
  }
  if (incoming_ && incoming_->linkID == linkID) endIncoming();
  links_.erase(linkID);
  for (auto entry = outgoingLinks_.begin(); entry != outgoingLinks_.end(); ++entry) {
    if (entry->second != linkID) continue;
    retryAfter_[entry->first] = now() + retrySeconds;
    outgoingLinks_.erase(entry);
    break;
  }
  publish();
}

void DeskRoutingRuntime::closeEveryLink() {
  const auto links = links_;
  for (const auto& [id, link] : links) {
    if (link.connection) link.connection->close();
  }
}

bool DeskRoutingRuntime::linkAgrees(const Link& link) const {
  if (suspended_ || !config_ || !link.hello) return false;
  if (link.hello->configDigest != config_->configDigest || !everyPermission(link.hello->permissions)) return false;
  return permissions_().ready();
}

const DeskRoutingRuntime::Link* DeskRoutingRuntime::usableLink(const std::string& deviceID) const {
  // Only a link this Mac opened counts: an accepted one is only what its
  // hello claims.
  const auto outgoing = outgoingLinks_.find(deviceID);
  if (outgoing == outgoingLinks_.end()) return nullptr;
  const auto link = links_.find(outgoing->second);
  if (link == links_.end() || !linkAgrees(link->second)) return nullptr;
  return &link->second;
}

void DeskRoutingRuntime::openMissingLinks() {
  const auto peers = config_->peers;
  for (const auto& [device, address] : peers) {
    if (outgoingLinks_.contains(device)) continue;
    const auto retry = retryAfter_.find(device);
    if (retry != retryAfter_.end() && now() < retry->second) continue;
    // A failure is not shown: the peer may simply be asleep or away. An
    // unmapped applications folder fails alike.
    const auto executable = peerExecutable();
    Expected<std::shared_ptr<RoutingConnection>, RoutingSSHFailure> connection =
        Unexpected{RoutingSSHFailure(QuorvaneError(executable ? std::string() : executable.error()))};
    if (executable) connection = system_.connect(address, *executable, device);
    if (!connection || !*connection) {
      retryAfter_[device] = now() + retrySeconds;
      continue;
    }
    outgoingLinks_[device] = (*connection)->id();
    attach(*connection, device);
  }
}

void DeskRoutingRuntime::keepOutgoingAlive() {
  const double at = now();
  if (at - outgoing_->lastPong > answerSeconds ||
      (!outgoing_->acknowledged && at - outgoing_->started > acknowledgementSeconds)) {
    endOutgoing(true);
    lastFault_ = kLinkSilent;
    return;
  }
  const auto link = links_.find(outgoing_->linkID);
  if (link == links_.end()) return;
  RoutingWireMessage ping{RoutingWireKind::ping};
  ping.session = outgoing_->session;
  const auto connection = link->second.connection;
  (void)connection->send(ping);
}

void DeskRoutingRuntime::tick() {
  if (suspended_ || !config_) {
    publish();
    return;
  }
  const RoutingNativePermissions permissions = permissions_();
  if (advertisedPermissions_ != permissions) {
    advertisedPermissions_ = permissions;
    greetEveryLink(permissions);
  }
  if (!nativeFramesMatch()) {
    stopInput();
    displayConnectionNotice_ = kScreensSettling;
    publish();
    return;
  }
  displayConnectionNotice_.reset();
  if (!permissions.ready()) {
    stopInput();
    lastFault_ = kPermissionsNeeded;
    publish();
    return;
  }
  openMissingLinks();
  const bool everyPeerUsable = std::all_of(config_->peers.begin(), config_->peers.end(),
                                           [&](const auto& peer) { return usableLink(peer.first) != nullptr; });
  if (!config_->peers.empty() && everyPeerUsable && now() < trialDeadline_) {
    if (!tap_) installTap();
  } else if (tap_) {
    stopInput();
  }
  if (outgoing_) keepOutgoingAlive();
  if (incoming_ && incoming_->injector->ended()) endIncoming();
  publish();
}

}  // namespace tw
