#include "remote_modes/remote_mac_login_fetch.hpp"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <span>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/tasks/next_signal.hpp"
#include "remote/relay/remote_no_redirect.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;

// How often the whole exchange's limit is compared with both clocks.
constexpr milliseconds kFetchDeadlineRecheck{250};

// Keeps nothing and gives nothing: one exchange learns nothing of another.
class NoCookies final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

struct FetchState {
  bool headChecked = false;
  std::optional<RemoteError> failure;  // set before the reply is aborted
  QByteArray body;
  ~FetchState() { wipe(body); }
  static void wipe(QByteArray& bytes) {
    platform::crypto::wipeSecret(std::span(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size())));
  }
};

// Aborted from the loop, not from inside the reply's own signal, which the
// network library does not expect; nothing more is read meanwhile.
void refuseFetch(QNetworkReply& reply, FetchState& state, RemoteError failure) {
  if (state.failure) return;
  state.failure = std::move(failure);
  QMetaObject::invokeMethod(&reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// A 200 answer from the address asked, of an allowed length and a JSON
// content type; anything else the service may say is no answer to us.
bool headAcceptable(const QNetworkReply& reply, const QUrl& sent, size_t maximum) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || status.toInt() != 200 || reply.url() != sent) return false;
  const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid() && length.toLongLong() > static_cast<qint64>(maximum)) return false;
  return reply.hasRawHeader("Content-Type") && reply.rawHeader("Content-Type").toLower().startsWith("application/json");
}

void checkFetchHead(QNetworkReply& reply, const QUrl& sent, size_t maximum, FetchState& state) {
  if (state.headChecked || state.failure) return;
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;  // no head yet
  state.headChecked = true;
  if (!headAcceptable(reply, sent, maximum)) refuseFetch(reply, state, RemoteFailure::offline);
}

// Takes what has arrived, never more than one byte past the limit.
void collectFetchBody(QNetworkReply& reply, const QUrl& sent, size_t maximum, FetchState& state) {
  checkFetchHead(reply, sent, maximum, state);
  if (state.failure || !state.headChecked) return;
  const qint64 room = static_cast<qint64>(maximum) + 1 - state.body.size();
  QByteArray arrived = reply.read(room);
  state.body.append(arrived);
  FetchState::wipe(arrived);
  if (state.body.size() > static_cast<qsizetype>(maximum)) refuseFetch(reply, state, RemoteFailure::limited);
}

RemoteError fetchTransportFailure(QNetworkReply::NetworkError error) {
  const char* kind = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return RemoteError::Platform{std::string("network: ") + (kind ? kind : "unknown error")};
}

struct LaterDeleter {
  // Later: the exchange may end inside a signal of its own reply.
  void operator()(QObject* object) const { object->deleteLater(); }
};

QNetworkRequest fetchRequest(const QUrl& url, const QSslConfiguration& tls, bool posting) {
  QNetworkRequest request(url);
  if (posting) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  // The announced length is then the real one, which the limit relies on.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setRawHeader("Cache-Control", "no-store");
  request.setTransferTimeout(RemoteMacLoginFetch::transferTimeoutMs);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  RemoteNoRedirect::apply(request);
  QSslConfiguration verified = tls;
  verified.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request.setSslConfiguration(verified);
  return request;
}

}  // namespace

QCoro::Task<Expected<QByteArray, RemoteError>> RemoteMacLoginFetch::fetch(Route route, const platform::Clock& clock,
                                                                          QUrl url, std::optional<QByteArray> body,
                                                                          size_t maximum,
                                                                          platform::CancellationToken cancel) {
  using Fetched = Expected<QByteArray, RemoteError>;
  if (cancel.isCancelled()) co_return Fetched(Unexpected{RemoteError(RemoteError::Cancelled{})});
  std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager);
  manager->setCookieJar(new NoCookies);
  manager->setCache(nullptr);
  manager->setProxy(route.proxy);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager->setStrictTransportSecurityEnabled(false);

  const QNetworkRequest request = fetchRequest(url, route.tls, body.has_value());
  QNetworkReply* raw = body ? manager->post(request, *body) : manager->get(request);
  if (body) FetchState::wipe(*body);
  std::unique_ptr<QNetworkReply, LaterDeleter> reply(raw);
  auto state = std::make_shared<FetchState>();
  raw->setReadBufferSize(static_cast<qint64>(maximum) + 1);
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                   [raw, url, maximum, state] { checkFetchHead(*raw, url, maximum, *state); });
  QObject::connect(raw, &QNetworkReply::readyRead, raw,
                   [raw, url, maximum, state] { collectFetchBody(*raw, url, maximum, *state); });

  const uint64_t cancelled = cancel.onCancel([raw, state] { refuseFetch(*raw, *state, RemoteError::Cancelled{}); });
  // The whole exchange's limits, on both clocks: the earlier one ends it.
  const auto limit = std::min(resourceTimeout, requestTimeout);
  const auto wallDeadline = clock.wallNow() + limit;
  const auto uptimeDeadline = clock.uptime() + limit;
  QTimer deadline;
  deadline.setInterval(kFetchDeadlineRecheck);
  QObject::connect(&deadline, &QTimer::timeout, raw, [raw, state, &clock, wallDeadline, uptimeDeadline] {
    if (clock.wallNow() >= wallDeadline || clock.uptime() >= uptimeDeadline) {
      refuseFetch(*raw, *state, RemoteError::Platform{"network: timed out"});
    }
  });
  deadline.start();
  if (!raw->isFinished()) co_await platform::NextSignal{raw, &QNetworkReply::finished};
  deadline.stop();
  cancel.removeOnCancel(cancelled);

  if (state->failure) co_return Fetched(Unexpected{*state->failure});
  checkFetchHead(*raw, url, maximum, *state);
  if (state->failure) co_return Fetched(Unexpected{*state->failure});
  if (!state->headChecked || (raw->error() != QNetworkReply::NoError && raw->error() < QNetworkReply::ContentAccessDenied)) {
    co_return Fetched(Unexpected{fetchTransportFailure(raw->error())});
  }
  collectFetchBody(*raw, url, maximum, *state);
  if (state->failure) co_return Fetched(Unexpected{*state->failure});
  QByteArray received = std::move(state->body);
  state->body = QByteArray();
  co_return Fetched(std::move(received));
}

}  // namespace tw
