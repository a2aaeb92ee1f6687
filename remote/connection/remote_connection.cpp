#include "remote/connection/remote_connection.hpp"

#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <utility>

#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/remote_host.hpp"
#include "remote/protocol/remote_envelope.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/relay/remote_management.hpp"

namespace tw {
namespace {

// How long a socket closed here may wait for the relay's side of the closing
// handshake before it is dropped, so that a relay that never answers cannot
// pile up sockets across reconnections.
constexpr int kConnectionCloseGraceMs = 10'000;

// Every close this side starts says "going away", with no reason.
void closeGoingAway(QWebSocket& socket) {
  socket.close(QWebSocketProtocol::CloseCodeGoingAway);
  QTimer::singleShot(kConnectionCloseGraceMs, &socket, [target = &socket] {
    target->abort();
    target->deleteLater();
  });
}

// Valid UTF-8 as text; nothing for anything else.
std::optional<QString> connectionUtf8Text(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

// The messages of one socket, waited for one at a time by the loop. A wait
// ends with the next message, or with nothing once the socket is closing or
// closed or the loop is cancelled. Resumptions go through the event loop, so
// the loop never runs inside one of the socket's signals.
struct RemoteConnection::Inbox : std::enable_shared_from_this<Inbox> {
  struct Message {
    bool text = false;
    QString body;
  };

  std::deque<Message> messages;
  bool closed = false;
  std::coroutine_handle<> waiting;
  bool wakePosted = false;

  static std::shared_ptr<Inbox> attach(QWebSocket& socket) {
    auto inbox = std::make_shared<Inbox>();
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [inbox](const QString& text) {
      inbox->messages.push_back({true, text});
      inbox->wake();
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket, [inbox](const QByteArray&) {
      inbox->messages.push_back({false, {}});
      inbox->wake();
    });
    QObject::connect(&socket, &QWebSocket::stateChanged, &socket, [inbox](QAbstractSocket::SocketState state) {
      if (state == QAbstractSocket::ClosingState || state == QAbstractSocket::UnconnectedState) inbox->close();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, [inbox] { inbox->close(); });
    // An opening that failed at once has no more signals to give.
    if (socket.state() == QAbstractSocket::UnconnectedState) inbox->closed = true;
    return inbox;
  }

  void close() {
    closed = true;
    wake();
  }

  void wake() {
    if (!waiting || wakePosted) return;
    wakePosted = true;
    platform::postToMainThread([self = shared_from_this()] {
      self->wakePosted = false;
      if (auto handle = std::exchange(self->waiting, {})) handle.resume();
    });
  }

  struct Next {
    std::shared_ptr<Inbox> inbox;
    platform::CancellationToken cancellation;
    uint64_t onCancel = 0;

    bool await_ready() const { return inbox->closed || cancellation.isCancelled() || !inbox->messages.empty(); }
    void await_suspend(std::coroutine_handle<> handle) {
      inbox->waiting = handle;
      onCancel = cancellation.onCancel([target = inbox] { target->wake(); });
    }
    std::optional<Message> await_resume() {
      if (onCancel != 0) cancellation.removeOnCancel(onCancel);
      if (inbox->closed || cancellation.isCancelled() || inbox->messages.empty()) return std::nullopt;
      Message message = std::move(inbox->messages.front());
      inbox->messages.pop_front();
      return message;
    }
  };
  Next next(platform::CancellationToken cancellation) { return Next{shared_from_this(), std::move(cancellation)}; }
};

RemoteConnection::RemoteConnection(RemoteManagement& management, std::shared_ptr<RemoteHost> host, Active active,
                                   const platform::Clock& clock, Jitter jitter)
    : management_(management),
      host_(std::move(host)),
      active_(std::move(active)),
      clock_(clock),
      jitter_(std::move(jitter)) {}

RemoteConnection::~RemoteConnection() {
  // The loop and the tasks find this object gone once they wake.
  if (runner_) runner_->cancellation.cancel();
  if (heartbeat_) heartbeat_->cancel();
  cancelDispatches();
}

double RemoteConnection::secureJitter() {
  const auto bytes = platform::crypto::randomBytes(8);
  if (!bytes) return 1.0;
  uint64_t value = 0;
  for (uint8_t byte : *bytes) value = (value << 8) | byte;
  const double unit = double(value) / double(UINT64_MAX);
  return 0.75 + 0.5 * unit;
}

std::chrono::nanoseconds RemoteConnection::backoff(int attempt, double factor) {
  const int64_t seconds = std::min<int64_t>(int64_t(1) << std::clamp(attempt, 0, 6), 60);
  return std::chrono::nanoseconds(int64_t(double(seconds) * factor * 1e9));
}

void RemoteConnection::start() {
  if (!stopped_) return;
  stopped_ = false;
  platform::CancellationToken cancellation;
  auto running = loop(cancellation);
  runner_.emplace(Runner{std::move(running), cancellation});
}

QCoro::Task<> RemoteConnection::stop() {
  std::optional<Runner> runner = std::exchange(runner_, std::nullopt);
  stopped_ = true;
  ++generation_;
  if (runner) runner->cancellation.cancel();
  if (heartbeat_) std::exchange(heartbeat_, std::nullopt)->cancel();
  if (QWebSocket* socket = std::exchange(socket_, nullptr)) closeGoingAway(*socket);
  cancelDispatches();
  host_->disconnected();
  if (runner) co_await std::move(runner->task);
}

QCoro::Task<> RemoteConnection::loop(platform::CancellationToken cancellation) {
  const QPointer<RemoteConnection> alive(this);
  if (stopped_) co_return;
  int failures = 0;
  while (true) {
    if (cancellation.isCancelled() || !active_()) co_return;
    auto opening = management_.openSocket();
    auto opened = co_await std::move(opening);
    if (!alive) co_return;
    if (opened) {
      std::unique_ptr<QWebSocket> fresh = std::move(*opened);
      QObject::connect(fresh.get(), &QWebSocket::disconnected, fresh.get(), &QObject::deleteLater);
      fresh->setParent(this);
      if (stopped_ || cancellation.isCancelled()) {
        closeGoingAway(*fresh.release());
        co_return;
      }
      const auto inbox = Inbox::attach(*fresh);
      socket_ = fresh.release();
      LinkState link{++generation_, false, std::nullopt};
      platform::CancellationToken heartbeat;
      heartbeat_ = heartbeat;
      runHeartbeat(alive, QPointer<QWebSocket>(socket_), clock_, heartbeat);
      while (!cancellation.isCancelled()) {
        auto receiving = inbox->next(cancellation);
        auto message = co_await std::move(receiving);
        if (!alive) co_return;
        if (!message || handle(link, message->text, message->body, failures) == Handled::endLink) break;
        if (stopped_) break;
      }
    }
    teardown();
    if (stopped_ || cancellation.isCancelled()) co_return;
    const int attempt = std::min(failures + 1, 6);
    auto sleep = platform::ClockSleep::forDuration(clock_, backoff(attempt, jitter_()), cancellation);
    const bool slept = co_await std::move(sleep);
    if (!alive || !slept || stopped_) co_return;
    failures = attempt;
  }
}

RemoteConnection::Handled RemoteConnection::handle(LinkState& link, bool text, const QString& message, int& failures) {
  if (!text) return Handled::endLink;
  const QByteArray utf8 = message.toUtf8();
  const std::string bytes(utf8.constData(), size_t(utf8.size()));
  // Checked for every message: the relay must speak this protocol on this link.
  if (!socket_ || socket_->subprotocol() != QLatin1String(subprotocol)) return Handled::endLink;
  const auto object = RemoteJSON::object(bytes, RemoteManagement::socketMessageMaximum);
  if (!object) return Handled::endLink;
  const auto type = object->find("type");
  const int64_t now = platform::unixSeconds(clock_);

  if (type != object->end() && type->second.is_string() && type->second.get_ref<const std::string&>() == "peer-actor") {
    if (!link.ready || link.pendingProof) return Handled::endLink;
    auto proof = RemoteActorProof::parse(bytes, now);
    if (!proof) return Handled::endLink;
    link.pendingProof = std::move(*proof);
    return Handled::goOn;
  }

  if (type != object->end()) {
    link.pendingProof.reset();
    if (!host_->control(bytes)) return Handled::endLink;
    if (type->second.is_string() && type->second.get_ref<const std::string&>() == "ready") {
      link.ready = true;
      failures = 0;
    }
    return Handled::goOn;
  }

  if (!link.ready) return Handled::endLink;
  if (link.pendingProof) {
    const auto envelope = RemoteEnvelope::decode(bytes);
    if (!envelope || !link.pendingProof->require(*envelope, management_.identity().id(), now)) return Handled::endLink;
  }
  std::optional<RemoteActorProof> proof = std::exchange(link.pendingProof, std::nullopt);
  // Excess envelopes are dropped, never queued.
  if (dispatches_.size() >= maximumDispatches) return Handled::goOn;
  dispatch(bytes, std::move(proof), link.generation);
  return Handled::goOn;
}

void RemoteConnection::dispatch(std::string document, std::optional<RemoteActorProof> proof, uint64_t generation) {
  std::string id = platform::crypto::newUuid();
  platform::CancellationToken cancellation;
  // Registered before the task starts: it may end before it first waits.
  dispatches_.emplace(id, cancellation);
  runDispatch(QPointer<RemoteConnection>(this), host_, std::move(document), std::move(proof), std::move(id), generation,
              cancellation);
}

QCoro::Task<> RemoteConnection::runDispatch(QPointer<RemoteConnection> self, std::shared_ptr<RemoteHost> host,
                                            std::string document, std::optional<RemoteActorProof> proof,
                                            std::string id, uint64_t generation,
                                            platform::CancellationToken cancellation) {
  Expected<std::optional<std::string>, RemoteError> received = std::optional<std::string>();
  if (self) {
    auto receiving = host->receive(std::move(document), std::move(proof), platform::TaskContext{cancellation});
    received = co_await std::move(receiving);
  }
  if (!self) co_return;
  if (received) {
    auto delivering = self->deliver(std::move(*received), id, generation);
    co_await std::move(delivering);
    co_return;
  }
  if (received.error() == RemoteFailure::sessionChanged) {
    self->sessionChanged(id, generation);
  } else {
    self->dispatches_.erase(id);
  }
}

QCoro::Task<> RemoteConnection::deliver(std::optional<std::string> reply, std::string id, uint64_t generation) {
  dispatches_.erase(id);
  if (generation != generation_ || stopped_ || !socket_ || !reply) co_return;
  const QPointer<QWebSocket> socket(socket_);
  const QPointer<RemoteConnection> alive(this);
  auto asking = host_->authorizeSend(*reply);
  const bool allowed = co_await std::move(asking);
  if (!alive || !allowed || generation != generation_ || stopped_ || !socket) co_return;
  const auto text = connectionUtf8Text(*reply);
  if (!text) co_return;
  if (socket->sendTextMessage(*text) < qint64(reply->size())) closeGoingAway(*socket);
}

void RemoteConnection::sessionChanged(const std::string& id, uint64_t generation) {
  if (generation != generation_) return;
  dispatches_.erase(id);
  if (socket_) closeGoingAway(*socket_);
}

void RemoteConnection::teardown() {
  ++generation_;
  if (heartbeat_) std::exchange(heartbeat_, std::nullopt)->cancel();
  if (QWebSocket* socket = std::exchange(socket_, nullptr)) closeGoingAway(*socket);
  cancelDispatches();
  // `stop()` has told the host itself.
  if (!stopped_) host_->disconnected();
}

void RemoteConnection::cancelDispatches() {
  const auto running = std::exchange(dispatches_, {});
  for (const auto& [id, cancellation] : running) cancellation.cancel();
}

QCoro::Task<> RemoteConnection::runHeartbeat(QPointer<RemoteConnection> self, QPointer<QWebSocket> socket,
                                             const platform::Clock& clock, platform::CancellationToken cancellation) {
  // Qt reports no pong failure, so a ping still unanswered when the next one
  // is due counts as one.
  auto unanswered = std::make_shared<bool>(false);
  if (socket) QObject::connect(socket, &QWebSocket::pong, socket, [unanswered] { *unanswered = false; });
  while (!cancellation.isCancelled()) {
    auto sleep = platform::ClockSleep::forDuration(clock, heartbeatInterval, cancellation);
    const bool slept = co_await std::move(sleep);
    if (!slept) co_return;
    if (!self || !socket) co_return;
    if (*unanswered) {
      closeGoingAway(*socket);
      co_return;
    }
    *unanswered = true;
    socket->ping();
    if (self->stopped_ || !self->active_()) {
      closeGoingAway(*socket);
      co_return;
    }
  }
}

}  // namespace tw
