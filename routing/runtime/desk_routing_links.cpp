// The runtime's links: attaching a connection, the local hello, the
// messages a link brings, and what its close leaves behind.

#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {

namespace {

// How long after a link this Mac opened has closed no new one is tried.
constexpr double kRetrySeconds = 3;

}  // namespace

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
  RoutingWireMessage hello{RoutingWireKind::hello};
  hello.hello = localHello();
  if (!connection->send(hello)) connection->close();
}

RoutingWireHello DeskRoutingRuntime::localHello() const {
  RoutingWireHello hello;
  hello.deviceID = deviceID_;
  if (config_) {
    for (const RoutingDisplay& display : config_->displays) {
      const auto screen = config_->screenByID.find(display.id);
      if (screen == config_->screenByID.end()) continue;
      hello.displays.push_back(
          {screen->second.uuid, display.id, display.deviceID, display.nativeFrame, display.physicalFrame});
    }
  }
  const RoutingNativePermissions permissions = permissions_();
  hello.permissions = {permissions.accessibility, permissions.listen, permissions.post};
  hello.configDigest = config_ ? config_->configDigest : std::string("inactive");
  return hello;
}

void DeskRoutingRuntime::receive(const RoutingWireMessage& message,
                                 const std::shared_ptr<RoutingConnection>& connection) {
  // Status requests are answered on any attached link, greeted or not; the
  // session messages are handled by the message handling of the links.
  if (message.kind != RoutingWireKind::status) return;
  RoutingWireMessage reply{RoutingWireKind::status};
  reply.requestID = message.requestID;
  reply.status = statusJSON();
  if (auto sent = connection->send(reply); !sent) {
    RoutingWireMessage failure{RoutingWireKind::error};
    failure.error = sent.error().errorDescription();
    (void)connection->send(failure);
    connection->close();
  }
}

void DeskRoutingRuntime::linkClosed(const std::string& linkID) {
  if (outgoing_ && outgoing_->linkID == linkID) {
    outgoing_.reset();
    lastFault_ = "입력 공유 연결이 끊겨 이 Mac으로 돌아왔습니다.";
  }
  if (incoming_ && incoming_->linkID == linkID) incoming_.reset();
  links_.erase(linkID);
  for (auto entry = outgoingLinks_.begin(); entry != outgoingLinks_.end(); ++entry) {
    if (entry->second != linkID) continue;
    retryAfter_[entry->first] = now() + kRetrySeconds;
    outgoingLinks_.erase(entry);
    break;
  }
  publish();
}

}  // namespace tw
