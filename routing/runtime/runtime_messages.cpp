// What the runtime does with each message a link brings: the peer's hello,
// an incoming session's begin, input and pings, the outgoing session's
// pongs and acknowledgement, status requests, and the ends of sessions.
// A refused message is answered with an error, and its link is closed.

#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {

namespace {

constexpr const char* kArrangementDiffers = "Mac 사이의 저장된 배치가 아직 일치하지 않습니다.";
constexpr const char* kCannotBegin = "이 Mac에서 입력 공유를 시작할 수 없습니다.";
constexpr const char* kOutOfSequence = "입력 공유 순서가 일치하지 않습니다.";
constexpr const char* kPeerCouldNotBegin = "다른 Mac에서 입력 공유를 시작하지 못했습니다.";

Unexpected<QuorvaneError> refusal(const std::string& text) { return Unexpected{QuorvaneError(text)}; }

Expected<void, QuorvaneError> sent(Expected<void, RoutingTransportError> result) {
  if (!result) return refusal(result.error().errorDescription());
  return {};
}

// Messages that end a session name it, or name none and end whatever runs.
bool namesSession(const std::optional<std::string>& carried, const std::string& session) {
  return !carried || *carried == session;
}

}  // namespace

void DeskRoutingRuntime::receive(const RoutingWireMessage& message,
                                 const std::shared_ptr<RoutingConnection>& connection) {
  const std::string linkID = connection->id();
  const auto link = links_.find(linkID);
  if (link == links_.end()) return;  // removed already
  Handled handled;
  switch (message.kind) {
    case RoutingWireKind::hello:
      handled = acceptHello(link->second, message);
      break;
    case RoutingWireKind::begin:
      handled = beginIncoming(linkID, message, *connection);
      break;
    case RoutingWireKind::input:
      handled = injectInput(linkID, message);
      break;
    case RoutingWireKind::ping:
      handled = answerPing(linkID, message, *connection);
      break;
    case RoutingWireKind::pong:
    case RoutingWireKind::ack:
      notePong(linkID, message);
      break;
    case RoutingWireKind::status:
      handled = answerStatus(message, *connection);
      break;
    case RoutingWireKind::error:
      // The peer's own text is not shown.
      lastFault_ = kPeerCouldNotBegin;
      if (outgoing_ && outgoing_->linkID == linkID) endOutgoing(true);
      break;
    case RoutingWireKind::end:
    case RoutingWireKind::reset:
    case RoutingWireKind::cancel:
      endSessions(linkID, message);
      break;
  }
  if (!handled) failLink(linkID, *connection, handled.error().message);
}

DeskRoutingRuntime::Handled DeskRoutingRuntime::acceptHello(Link& link, const RoutingWireMessage& message) {
  // The version and permissions play no part here; the permissions decide
  // later whether the link is usable.
  const auto& hello = message.hello;
  const bool accepted = hello && hello->deviceID != deviceID_ &&
                        (!link.expectedDevice || hello->deviceID == *link.expectedDevice) && config_ &&
                        config_->peers.contains(hello->deviceID) && hello->configDigest == config_->configDigest &&
                        hello->displays == helloDisplays();
  if (!accepted) return refusal(kArrangementDiffers);
  link.hello = *hello;
  return {};
}

DeskRoutingRuntime::Handled DeskRoutingRuntime::beginIncoming(const std::string& linkID,
                                                              const RoutingWireMessage& message,
                                                              RoutingConnection& connection) {
  const bool nothingHeld = !incoming_ && !outgoing_ && passedButtons_.empty() && passedKeys_.empty() && !drag_;
  if (!linkAgrees(links_.at(linkID)) || !tap_ || !nativeFramesMatch() || !nothingHeld || !message.session ||
      !message.targetDisplayUUID || !message.point) {
    return refusal(kCannotBegin);
  }
  const RoutingNativePoint point{message.point->x, message.point->y};
  const RoutingDisplay* target = nullptr;
  std::vector<Frame> frames;
  for (const RoutingDisplay& display : config_->displays) {
    if (display.deviceID != deviceID_) continue;
    frames.push_back(display.nativeFrame);
    const auto screen = config_->screenByID.find(display.id);
    if (!target && screen != config_->screenByID.end() && screen->second.uuid == *message.targetDisplayUUID) {
      target = &display;
    }
  }
  if (!target || !nativeFrameHolds(target->nativeFrame, point)) return refusal(kCannotBegin);

  auto injector = RoutingNativeInjector::make(std::move(frames), {*system_.poster, *clock_, *system_.bundleID});
  if (!injector) return Unexpected{injector.error()};
  if (auto moved = (*injector)->inject({RoutingNativeInput::Pointer{point, 0}}); !moved) return Unexpected{moved.error()};
  incoming_ = Incoming{linkID, *message.session, std::move(*injector), 0};
  RoutingWireMessage ack{RoutingWireKind::ack};
  ack.session = message.session;
  return sent(connection.send(ack));
}

DeskRoutingRuntime::Handled DeskRoutingRuntime::injectInput(const std::string& linkID,
                                                            const RoutingWireMessage& message) {
  // Input is never buffered or reordered: one number out of sequence ends
  // the link.
  if (!linkAgrees(links_.at(linkID)) || !nativeFramesMatch() || !incoming_ || incoming_->linkID != linkID ||
      message.session != incoming_->session || !message.seq || *message.seq != incoming_->seq + 1 ||
      !message.input) {
    return refusal(kOutOfSequence);
  }
  const auto input = nativeInput(*message.input);
  if (!input) return refusal(input.error().errorDescription());
  if (auto injected = incoming_->injector->inject(*input); !injected) return Unexpected{injected.error()};
  incoming_->seq = *message.seq;
  receivedCount_ += 1;
  return {};
}

DeskRoutingRuntime::Handled DeskRoutingRuntime::answerPing(const std::string& linkID,
                                                           const RoutingWireMessage& message,
                                                           RoutingConnection& connection) {
  // A ping without the session is the connection's own heartbeat, which
  // the connection has answered already.
  if (!incoming_ || incoming_->linkID != linkID || message.session != incoming_->session) return {};
  incoming_->injector->heartbeat();
  RoutingWireMessage pong{RoutingWireKind::pong};
  pong.session = message.session;
  return sent(connection.send(pong));
}

void DeskRoutingRuntime::notePong(const std::string& linkID, const RoutingWireMessage& message) {
  if (!outgoing_ || outgoing_->linkID != linkID || message.session != outgoing_->session) return;
  outgoing_->lastPong = now();
  if (message.kind == RoutingWireKind::ack) outgoing_->acknowledged = true;
}

DeskRoutingRuntime::Handled DeskRoutingRuntime::answerStatus(const RoutingWireMessage& message,
                                                             RoutingConnection& connection) {
  // Answered on any attached link, greeted or not.
  RoutingWireMessage reply{RoutingWireKind::status};
  reply.requestID = message.requestID;
  reply.status = statusJSON();
  return sent(connection.send(reply));
}

void DeskRoutingRuntime::endSessions(const std::string& linkID, const RoutingWireMessage& message) {
  if (incoming_ && incoming_->linkID == linkID && namesSession(message.session, incoming_->session)) endIncoming();
  if (outgoing_ && outgoing_->linkID == linkID && namesSession(message.session, outgoing_->session)) {
    endOutgoing(true);
  }
}

void DeskRoutingRuntime::failLink(const std::string& linkID, RoutingConnection& connection, const std::string& text) {
  RoutingWireMessage failure{RoutingWireKind::error};
  failure.error = text;
  (void)connection.send(failure);
  if (incoming_ && incoming_->linkID == linkID) endIncoming();
  // The close handling removes the link and, for one this Mac opened,
  // schedules the next attempt.
  connection.close();
}

}  // namespace tw
