#include "remote/relay/remote_management.hpp"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/mac/services/network_settings.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/relay/remote_host_enrollment.hpp"
#include "remote/relay/remote_no_redirect.hpp"
#include "remote/relay/remote_relay_exchange.hpp"

namespace tw {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr std::array<std::string_view, 7> kManagementPaths{"register",    "pair",        "revoke",  "ticket",
                                                           "host-status", "host-enroll", "delegate"};
constexpr size_t kManagementNonceBytes = 16;
// A ticket lives this long at most, as seen from this Mac's clock.
constexpr int64_t kTicketLifetime = 35;

// A cookie jar that keeps nothing: the relay never learns anything from one
// request in the next.
class RemoteNoCookies final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

struct ManagementManagerDeleter {
  // Later: a request's coroutine may end inside a signal of one of its replies.
  void operator()(QNetworkAccessManager* manager) const { manager->deleteLater(); }
};

RemoteError managementRefused(RemoteFailure failure) { return RemoteError(failure); }

QString managementText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::optional<QUrl> managementOrigin(const std::string& origin) {
  QUrl url(managementText(origin), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// The origin with one more path component appended.
QUrl managementUrl(QUrl origin, const std::string& component) {
  QString path = origin.path(QUrl::FullyEncoded);
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  origin.setPath(path + managementText(component), QUrl::StrictMode);
  return origin;
}

}  // namespace

struct RemoteManagement::Session {
  RemoteConfiguration configuration;
  RemoteIdentity identity;
  QSslConfiguration tls;
  QNetworkProxy proxy;
  const platform::Clock* clock;
  std::unique_ptr<QNetworkAccessManager, ManagementManagerDeleter> manager;
  bool released = false;

  int64_t nowSeconds() const { return duration_cast<seconds>(clock->wallNow()).count(); }

  QNetworkRequest prepare(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Cache-Control", "no-store");
    // The announced length is then the real one, which the reply's limit relies on.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(idleTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    RemoteNoRedirect::apply(request);
    request.setSslConfiguration(tls);
    return request;
  }

  // A request that outlives its client ends as cancelled.
  template <class T>
  Expected<T, RemoteError> cancelledIfReleased(Expected<T, RemoteError> result) const {
    if (released) return Unexpected{RemoteError(RemoteError::Cancelled{})};
    return result;
  }
};

namespace {

using ManagementSession = RemoteManagement::Session;
using ManagementReply = Expected<RemoteJSON::Object, RemoteError>;

Expected<std::string, RemoteError> managementNonce() {
  auto bytes = platform::crypto::randomBytes(kManagementNonceBytes);
  if (!bytes) return Unexpected{RemoteError(RemoteError::Platform{bytes.error()})};
  return RemoteBytes::encode(*bytes);
}

Expected<std::string, RemoteError> managementSignature(const ManagementSession& session, const std::string& transcript) {
  const auto signed_ = platform::crypto::ecdsaSign(
      session.identity.signing(),
      std::span(reinterpret_cast<const uint8_t*>(transcript.data()), transcript.size()));
  if (!signed_) return Unexpected{RemoteError(signed_.error())};
  return RemoteBytes::encode(*signed_);
}

// The bearer token of a request to `path`: the live host credential for a
// ticket when the record has one (never the native token instead),
// otherwise the native token, which must be base64url of 32 bytes.
Expected<std::string, RemoteError> managementBearerToken(const ManagementSession& session, std::string_view path) {
  const RemoteConfiguration& c = session.configuration;
  if (path == "ticket" && c.hostCredential) {
    if (auto live = c.hostCredential->requireLive(session.nowSeconds()); !live) return Unexpected{live.error()};
    return c.hostCredential->secret;
  }
  if (c.nativeToken.empty()) return Unexpected{managementRefused(RemoteFailure::authenticationRequired)};
  if (!RemoteBytes::decode(c.nativeToken, 32)) return Unexpected{managementRefused(RemoteFailure::protocolError)};
  return c.nativeToken;
}

QByteArray managementBody(const json::Json& j) { return QByteArray::fromStdString(j.dump()); }

// The signed request to `path` bearing `token`: the body written as the
// relay verifies it (sorted keys, "/" as it is), the transcript of the ten
// lines signed with this Mac's key, and the outer object.
Expected<RemoteManagement::Prepared, RemoteError> signedManagementRequest(const ManagementSession& session,
                                                                          std::string_view path,
                                                                          RemoteJSON::Object body,
                                                                          std::string_view token) {
  if (std::find(kManagementPaths.begin(), kManagementPaths.end(), path) == kManagementPaths.end()) {
    return Unexpected{managementRefused(RemoteFailure::protocolError)};
  }
  const auto origin = managementOrigin(session.configuration.origin);
  if (!origin) return Unexpected{managementRefused(RemoteFailure::protocolError)};
  const auto canonical = RemoteCanonicalJSON::encode(RemoteJSON::Value(std::move(body)));
  if (!canonical) return Unexpected{canonical.error()};
  const std::string bodyText = RemoteBytes::encode(*canonical);
  const int64_t ts = session.nowSeconds();
  const auto nonce = managementNonce();
  if (!nonce) return Unexpected{nonce.error()};
  const RemoteIdentity& identity = session.identity;
  const std::string id = identity.id();
  const std::string signKey = identity.signKey();
  const std::string tsText = std::to_string(ts);
  const std::string tokenDigest = RemoteBytes::encode(platform::crypto::sha256(token));
  const auto transcript = RemoteBytes::transcript({"TWK-REMOTE/1", "manage", session.configuration.origin, tokenDigest,
                                                   id, path, signKey, tsText, *nonce, bodyText});
  if (!transcript) return Unexpected{transcript.error()};
  const auto sig = managementSignature(session, *transcript);
  if (!sig) return Unexpected{sig.error()};
  QNetworkRequest request = session.prepare(managementUrl(*origin, "v1/remote/" + id + "/" + std::string(path)));
  request.setRawHeader("Authorization", "Bearer " + QByteArray(token.data(), static_cast<qsizetype>(token.size())));
  json::Json outer = json::Json::object();
  outer["signKey"] = signKey;
  outer["body"] = bodyText;
  outer["ts"] = ts;
  outer["nonce"] = *nonce;
  outer["sig"] = *sig;
  return RemoteManagement::Prepared{std::move(request), managementBody(outer)};
}

QCoro::Task<ManagementReply> managementRequest(std::shared_ptr<ManagementSession> session, std::string path, RemoteJSON::Object body) {
  // The path and the origin before the token, whose absence asks for a sign-in.
  if (std::find(kManagementPaths.begin(), kManagementPaths.end(), path) == kManagementPaths.end() ||
      !managementOrigin(session->configuration.origin)) {
    co_return Unexpected{managementRefused(RemoteFailure::protocolError)};
  }
  const auto token = managementBearerToken(*session, path);
  if (!token) co_return Unexpected{token.error()};
  auto prepared = signedManagementRequest(*session, path, std::move(body), *token);
  if (!prepared) co_return Unexpected{prepared.error()};
  auto reply =
      co_await RemoteRelayExchange::send(*session->manager, prepared->request, prepared->body, *session->clock);
  co_return session->cancelledIfReleased(std::move(reply));
}

QCoro::Task<Expected<RemoteRelayAnswer, RemoteError>> managementExchange(std::shared_ptr<ManagementSession> session,
                                                                         RemoteManagement::Prepared prepared,
                                                                         RemoteRelayLimits limits) {
  auto answer = co_await RemoteRelayExchange::exchange(*session->manager, prepared.request, prepared.body,
                                                       *session->clock, std::move(limits));
  if (session->released) co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
  co_return std::move(answer);
}

QCoro::Task<Expected<void, RemoteError>> hostDisable(std::shared_ptr<ManagementSession> session, int64_t generation) {
  if (generation < 1 || generation > RemoteHostCredential::bound) {
    co_return Unexpected{managementRefused(RemoteFailure::protocolError)};
  }
  const auto origin = managementOrigin(session->configuration.origin);
  if (!origin) co_return Unexpected{managementRefused(RemoteFailure::protocolError)};
  const int64_t ts = session->nowSeconds();
  const auto nonce = managementNonce();
  if (!nonce) co_return Unexpected{nonce.error()};
  const std::string id = session->identity.id();
  const std::string signKey = session->identity.signKey();
  const auto transcript = RemoteBytes::transcript({"TWK-REMOTE/1", "host-disable", session->configuration.origin, id,
                                                   std::to_string(generation), std::to_string(ts), *nonce});
  if (!transcript) co_return Unexpected{transcript.error()};
  const auto sig = managementSignature(*session, *transcript);
  if (!sig) co_return Unexpected{sig.error()};
  const QNetworkRequest request = session->prepare(managementUrl(*origin, "v1/remote/" + id + "/host-disable"));
  json::Json outer = json::Json::object();
  outer["signKey"] = signKey;
  outer["generation"] = generation;
  outer["ts"] = ts;
  outer["nonce"] = *nonce;
  outer["sig"] = *sig;
  auto reply = session->cancelledIfReleased(
      co_await RemoteRelayExchange::send(*session->manager, request, managementBody(outer), *session->clock));
  if (!reply) co_return Unexpected{reply.error()};
  co_return RemoteHostEnrollment::requireAcknowledgement(*reply);
}

// Built outside the coroutine below: GCC 12 cannot keep a brace-initialised
// string literal in a coroutine frame.
std::string ticketPath() { return "ticket"; }

// Asks for the relay's actor metadata on the socket, or for nothing.
RemoteJSON::Object ticketBody(bool actorMetadata) {
  RemoteJSON::Object body;
  if (actorMetadata) body.emplace("actorMetadata", 1);
  return body;
}

QCoro::Task<Expected<std::unique_ptr<QWebSocket>, RemoteError>> socketOpening(std::shared_ptr<ManagementSession> session) {
  using Opened = Expected<std::unique_ptr<QWebSocket>, RemoteError>;
  const auto malformed = [] { return Opened(Unexpected{RemoteError(RemoteFailure::protocolError)}); };
  // Actor metadata unless the relay refuses the shape; then once without.
  auto reply = co_await managementRequest(session, ticketPath(), ticketBody(true));
  if (!reply && reply.error() == RemoteManagementError::unsupportedShape && !session->released) {
    reply = co_await managementRequest(session, ticketPath(), ticketBody(false));
  }
  if (!reply) co_return Unexpected{reply.error()};
  const RemoteJSON::Object& ticketReply = *reply;
  if (ticketReply.size() != 2 || !ticketReply.contains("ticket") || !ticketReply.contains("expiresAt")) {
    co_return malformed();
  }
  const auto& ticket = ticketReply.at("ticket");
  const auto& expiresAt = ticketReply.at("expiresAt");
  if (!ticket.is_string() || !expiresAt.is_number_integer()) co_return malformed();
  // An unsigned value past signed 64 bits is past any lifetime too.
  const int64_t now = session->nowSeconds();
  if (expiresAt.is_number_unsigned() && expiresAt.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    co_return malformed();
  }
  const int64_t expiry = expiresAt.get<int64_t>();
  if (expiry <= now || expiry > now + kTicketLifetime) co_return malformed();
  const std::string& ticketText = ticket.get_ref<const std::string&>();
  auto origin = managementOrigin(session->configuration.origin);
  if (!origin || !RemoteBytes::decode(ticketText, 32)) co_return malformed();
  QUrl url = *origin;
  url.setScheme(QString::fromLatin1("wss"));
  url.setPath(managementText("/v1/remote/" + session->identity.id() + "/socket"), QUrl::StrictMode);
  if (!url.isValid()) co_return malformed();
  auto socket = std::make_unique<QWebSocket>();
  socket->setSslConfiguration(session->tls);
  socket->setProxy(session->proxy);
  socket->setMaxAllowedIncomingMessageSize(RemoteManagement::socketMessageMaximum);
  QWebSocketHandshakeOptions options;
  options.setSubprotocols({QString::fromLatin1("twk-remote-v1"), QString::fromLatin1("t.") + managementText(ticketText)});
  socket->open(QNetworkRequest(url), options);
  co_return std::move(socket);
}

}  // namespace

Expected<std::unique_ptr<RemoteManagement>, RemoteError> RemoteManagement::create(RemoteConfiguration configuration) {
  const platform::NetworkSettings& settings = platform::NetworkSettings::system();
  auto proxy = settings.proxy();
  if (!proxy) return Unexpected{RemoteError(RemoteError::Platform{proxy.error()})};
  auto tls = settings.tls();
  if (!tls) return Unexpected{RemoteError(RemoteError::Platform{tls.error()})};
  return create(std::move(configuration), *tls, *proxy, platform::Clock::system());
}

Expected<std::unique_ptr<RemoteManagement>, RemoteError> RemoteManagement::create(RemoteConfiguration configuration,
                                                                                  const QSslConfiguration& tls,
                                                                                  const QNetworkProxy& proxy,
                                                                                  const platform::Clock& clock) {
  if (auto valid = configuration.validate(); !valid) return Unexpected{valid.error()};
  auto identity = configuration.identity();
  if (!identity) return Unexpected{identity.error()};
  QSslConfiguration verified = tls;
  verified.setPeerVerifyMode(QSslSocket::VerifyPeer);
  std::unique_ptr<QNetworkAccessManager, ManagementManagerDeleter> manager(new QNetworkAccessManager);
  manager->setCookieJar(new RemoteNoCookies);
  manager->setCache(nullptr);
  manager->setProxy(proxy);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  auto session = std::make_shared<Session>(Session{std::move(configuration), std::move(*identity), std::move(verified),
                                                   proxy, &clock, std::move(manager)});
  return std::unique_ptr<RemoteManagement>(new RemoteManagement(std::move(session)));
}

RemoteManagement::~RemoteManagement() {
  session_->released = true;
  for (QNetworkReply* running : session_->manager->findChildren<QNetworkReply*>()) running->abort();
}

const RemoteConfiguration& RemoteManagement::configuration() const { return session_->configuration; }

const RemoteIdentity& RemoteManagement::identity() const { return session_->identity; }

const platform::Clock& RemoteManagement::clock() const { return *session_->clock; }

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteManagement::request(std::string_view path,
                                                                                 RemoteJSON::Object body) const {
  return managementRequest(session_, std::string(path), std::move(body));
}

Expected<RemoteManagement::Prepared, RemoteError> RemoteManagement::prepare(std::string_view path,
                                                                            RemoteJSON::Object body,
                                                                            std::string_view token) const {
  if (!RemoteBytes::decode(token, 32)) return Unexpected{managementRefused(RemoteFailure::protocolError)};
  return signedManagementRequest(*session_, path, std::move(body), token);
}

QCoro::Task<Expected<RemoteRelayAnswer, RemoteError>> RemoteManagement::exchange(Prepared prepared,
                                                                                 RemoteRelayLimits limits) const {
  return managementExchange(session_, std::move(prepared), std::move(limits));
}

QCoro::Task<Expected<void, RemoteError>> RemoteManagement::disableHost(int64_t generation) const {
  return hostDisable(session_, generation);
}

QCoro::Task<Expected<std::unique_ptr<QWebSocket>, RemoteError>> RemoteManagement::openSocket() const {
  return socketOpening(session_);
}

}  // namespace tw
