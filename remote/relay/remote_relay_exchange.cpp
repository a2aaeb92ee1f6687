#include "remote/relay/remote_relay_exchange.hpp"

#include <qcoro/qcorosignal.h>

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

#include "base/scope_exit.hpp"
#include "remote/relay/remote_management.hpp"
#include "remote/relay/remote_management_error_response.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;

// How often the deadline is compared with both clocks.
constexpr milliseconds kExchangeDeadlineRecheck{250};

struct ExchangeState {
  RemoteRelayLimits limits;
  bool headChecked = false;
  std::optional<RemoteError> failure;  // set before the reply is aborted
  QByteArray body;
};

RemoteError exchangeTransportFailure(QNetworkReply::NetworkError error) {
  const char* kind = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return RemoteError::Platform{std::string("network: ") + (kind ? kind : "unknown error")};
}

// An error of the connection or the proxy, not an HTTP status the server
// answered with: those keep their body, which is read like any other.
bool isExchangeTransportError(QNetworkReply::NetworkError error) {
  return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

RemoteRelayHead exchangeHead(const QNetworkReply& reply, const QUrl& sent) {
  RemoteRelayHead head;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) head.status = status.toInt();
  head.sameAddress = reply.url() == sent;
  const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid()) head.announcedLength = length.toLongLong();
  if (reply.hasRawHeader("Content-Type")) head.contentType = reply.rawHeader("Content-Type").toStdString();
  return head;
}

// The checks of a management reply that come before the status: an HTTP
// answer, from the address the request went to, of an allowed length and a
// JSON content type.
std::optional<RemoteError> managementHeadFailure(const RemoteRelayHead& head) {
  const RemoteError malformed = RemoteFailure::protocolError;
  if (!head.status || !head.sameAddress) return malformed;
  if (head.announcedLength && *head.announcedLength > static_cast<int64_t>(RemoteManagement::replyMaximum)) {
    return malformed;
  }
  if (!head.contentType || !QByteArray::fromStdString(*head.contentType).toLower().startsWith("application/json")) {
    return malformed;
  }
  return std::nullopt;
}

// Aborted from the loop, not from inside the reply's own signal, which the
// network library does not expect; nothing more is read meanwhile.
void refuseExchange(QNetworkReply& reply, ExchangeState& state, RemoteError failure) {
  if (state.failure) return;
  state.failure = std::move(failure);
  QMetaObject::invokeMethod(&reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void checkExchangeHead(QNetworkReply& reply, const QUrl& sent, ExchangeState& state) {
  if (state.headChecked || state.failure) return;
  state.headChecked = true;
  if (auto failure = state.limits.head(exchangeHead(reply, sent))) refuseExchange(reply, state, std::move(*failure));
}

// Takes what has arrived, never more than one byte past the limit.
void collectExchangeBody(QNetworkReply& reply, const QUrl& sent, ExchangeState& state) {
  checkExchangeHead(reply, sent, state);
  if (state.failure) return;
  const qint64 room = static_cast<qint64>(state.limits.maximum) + 1 - state.body.size();
  state.body.append(reply.read(room));
  if (state.body.size() > static_cast<qsizetype>(state.limits.maximum)) {
    refuseExchange(reply, state, RemoteFailure::limited);
  }
}

struct ExchangeReplyDeleter {
  void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Qt's own buffer cannot be wiped once released: overwritten here first.
void wipeExchangeBody(QByteArray& body) {
  if (body.isEmpty()) return;
  platform::crypto::wipeSecret(std::span(reinterpret_cast<uint8_t*>(body.data()), static_cast<size_t>(body.size())));
  body.clear();
}

}  // namespace

QCoro::Task<Expected<RemoteRelayAnswer, RemoteError>> RemoteRelayExchange::exchange(QNetworkAccessManager& manager,
                                                                                    const QNetworkRequest& request,
                                                                                    QByteArray body,
                                                                                    const platform::Clock& clock,
                                                                                    RemoteRelayLimits limits) {
  const QUrl sent = request.url();
  const size_t maximum = limits.maximum;
  std::unique_ptr<QNetworkReply, ExchangeReplyDeleter> reply(manager.post(request, body));
  auto state = std::make_shared<ExchangeState>();
  state->limits = std::move(limits);
  const ScopeExit wipe([state] { wipeExchangeBody(state->body); });
  QNetworkReply* raw = reply.get();
  // The network library buffers no more than one byte past the limit.
  raw->setReadBufferSize(static_cast<qint64>(maximum) + 1);
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, sent, state] { checkExchangeHead(*raw, sent, *state); });
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, sent, state] { collectExchangeBody(*raw, sent, *state); });

  // The whole exchange's limit, on both clocks.
  const auto wallDeadline = clock.wallNow() + RemoteManagement::requestTimeout;
  const auto uptimeDeadline = clock.uptime() + RemoteManagement::requestTimeout;
  QTimer deadline;
  deadline.setInterval(kExchangeDeadlineRecheck);
  QObject::connect(&deadline, &QTimer::timeout, raw, [raw, state, &clock, wallDeadline, uptimeDeadline] {
    if (clock.wallNow() >= wallDeadline || clock.uptime() >= uptimeDeadline) {
      refuseExchange(*raw, *state, RemoteError::Platform{"network: timed out"});
    }
  });
  deadline.start();
  if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
  deadline.stop();

  if (state->failure) co_return Unexpected{*state->failure};
  const bool answered = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  if (!answered || isExchangeTransportError(raw->error())) co_return Unexpected{exchangeTransportFailure(raw->error())};
  collectExchangeBody(*raw, sent, *state);
  if (state->failure) co_return Unexpected{*state->failure};
  RemoteRelayAnswer answer{exchangeHead(*raw, sent), platform::crypto::SecretBytes(static_cast<size_t>(state->body.size()))};
  std::copy(state->body.begin(), state->body.end(), answer.body.data());
  co_return std::move(answer);
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteRelayExchange::send(QNetworkAccessManager& manager,
                                                                                 const QNetworkRequest& request,
                                                                                 QByteArray body,
                                                                                 const platform::Clock& clock) {
  RemoteRelayLimits limits{RemoteManagement::replyMaximum, managementHeadFailure};
  const auto answer = co_await exchange(manager, request, std::move(body), clock, std::move(limits));
  if (!answer) co_return Unexpected{answer.error()};
  const std::string_view text(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
  const int status = answer->head.status.value_or(0);
  if (status != 200) co_return Unexpected{remoteManagementErrorResponse(status, text)};
  co_return RemoteJSON::object(text, RemoteManagement::replyMaximum);
}

}  // namespace tw
