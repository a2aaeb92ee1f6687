#include "update/client/update_session.hpp"

#include <qcoro/qcorosignal.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

#include "update/client/personal_update_no_redirect.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;

// How often the whole-exchange limit is compared with both clocks.
constexpr milliseconds kSessionDeadlineRecheck{250};

struct SessionState {
  bool headChecked = false;
  std::optional<UpdateSession::Refusal> refusal;  // set before the reply is aborted
  QByteArray body;
};

struct SessionManagerDeleter {
  // Later: the request's coroutine may end inside a signal of its reply.
  void operator()(QNetworkAccessManager* manager) const { manager->deleteLater(); }
};
struct SessionReplyDeleter {
  void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// An error of the connection or the proxy, not an HTTP status the server
// answered with: those keep their body, which is read like any other.
bool isSessionTransportError(QNetworkReply::NetworkError error) {
  return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Aborted from the loop, not from inside the reply's own signal, which the
// network library does not expect; nothing more is read meanwhile.
void refuseSession(QNetworkReply& reply, SessionState& state, UpdateSession::Refusal refusal) {
  if (state.refusal) return;
  state.refusal = std::move(refusal);
  QMetaObject::invokeMethod(&reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void checkSessionHead(QNetworkReply& reply, const QUrl& sent, const UpdateSession::HeadCheck& accept,
                      SessionState& state) {
  if (state.headChecked || state.refusal) return;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;  // no HTTP answer yet
  state.headChecked = true;
  UpdateSession::Head head{status.toInt(), reply.rawHeader("Content-Type"), reply.url(), sent};
  if (!accept(head)) refuseSession(reply, state, {UpdateSession::Failure::head, std::move(head)});
}

// Takes what has arrived, never more than one byte past the limit.
void collectSessionBody(QNetworkReply& reply, const QUrl& sent, const UpdateSession::HeadCheck& accept,
                        size_t maximum, SessionState& state) {
  checkSessionHead(reply, sent, accept, state);
  if (state.refusal || !state.headChecked) return;
  const qint64 room = static_cast<qint64>(maximum) + 1 - state.body.size();
  state.body.append(reply.read(room));
  if (state.body.size() > static_cast<qsizetype>(maximum)) {
    refuseSession(reply, state, {UpdateSession::Failure::oversize, std::nullopt});
  }
}

QNetworkRequest prepareSessionRequest(QNetworkRequest request, const QSslConfiguration& tls, milliseconds idle) {
  // The announced length is then the real one, which the body's limit relies on.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(static_cast<int>(idle.count()));
  PersonalUpdateNoRedirect{}.apply(request);
  QSslConfiguration verified = tls;
  verified.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request.setSslConfiguration(verified);
  return request;
}

}  // namespace

QCoro::Task<Expected<UpdateSession::Reply, UpdateSession::Refusal>> UpdateSession::send(
    QNetworkRequest request, QByteArray method, QByteArray body, HeadCheck accept,
    platform::CancellationToken cancellation) const {
  if (cancellation.isCancelled()) co_return Unexpected{Refusal{Failure::cancelled, std::nullopt}};
  const auto proxy = settings_->proxy();
  const auto tls = settings_->tls();
  if (!proxy || !tls) co_return Unexpected{Refusal{Failure::settings, std::nullopt}};

  std::unique_ptr<QNetworkAccessManager, SessionManagerDeleter> manager(new QNetworkAccessManager);
  manager->setCache(nullptr);
  manager->setProxy(*proxy);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  const QNetworkRequest prepared = prepareSessionRequest(std::move(request), *tls, limits_.idle);
  const QUrl sent = prepared.url();
  std::unique_ptr<QNetworkReply, SessionReplyDeleter> reply(manager->sendCustomRequest(prepared, method, body));
  QNetworkReply* raw = reply.get();
  auto state = std::make_shared<SessionState>();
  const size_t maximum = limits_.bodyMaximum;
  // The network library buffers no more than one byte past the limit.
  raw->setReadBufferSize(static_cast<qint64>(maximum) + 1);
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                   [raw, sent, accept, state] { checkSessionHead(*raw, sent, accept, *state); });
  QObject::connect(raw, &QNetworkReply::readyRead, raw,
                   [raw, sent, accept, maximum, state] { collectSessionBody(*raw, sent, accept, maximum, *state); });
  const uint64_t stopping = cancellation.onCancel(
      [raw, state] { refuseSession(*raw, *state, {Failure::cancelled, std::nullopt}); });

  // The whole exchange's limit, on both clocks.
  const platform::Clock* clock = clock_;
  const auto wallDeadline = clock->wallNow() + limits_.whole;
  const auto uptimeDeadline = clock->uptime() + limits_.whole;
  QTimer deadline;
  deadline.setInterval(kSessionDeadlineRecheck);
  QObject::connect(&deadline, &QTimer::timeout, raw, [raw, state, clock, wallDeadline, uptimeDeadline] {
    if (clock->wallNow() >= wallDeadline || clock->uptime() >= uptimeDeadline) {
      refuseSession(*raw, *state, {Failure::transport, std::nullopt});
    }
  });
  deadline.start();
  if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
  deadline.stop();
  cancellation.removeOnCancel(stopping);

  if (state->refusal) co_return Unexpected{*state->refusal};
  const bool answered = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  if (!answered || isSessionTransportError(raw->error())) co_return Unexpected{Refusal{Failure::transport, std::nullopt}};
  collectSessionBody(*raw, sent, accept, maximum, *state);
  if (state->refusal) co_return Unexpected{*state->refusal};
  co_return Reply{Head{raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), raw->rawHeader("Content-Type"),
                       raw->url(), sent},
                  std::move(state->body)};
}

}  // namespace tw
