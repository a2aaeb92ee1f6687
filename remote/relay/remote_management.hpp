#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkRequest>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/relay/remote_configuration.hpp"
#include "remote/relay/remote_relay_exchange.hpp"

class QNetworkProxy;
class QSslConfiguration;
class QWebSocket;

namespace tw {

// This Mac's client of the relay's management interface, for one validated
// configuration. Every request is signed with the Mac's signing key over a
// line-feed transcript and, except the host disable, carries a bearer token;
// replies are read under a 16 KiB limit and parsed strictly. No request ever
// follows a redirect, keeps a cookie or a cached answer, or goes anywhere but
// the configured origin. Nothing about a request is logged: tokens, tickets
// and bodies are secrets.
//
// The client lives on the thread that created it (its network session is a
// QObject of that thread) and is used there; it keeps no state that changes
// after creation, so calls are independent. Releasing it aborts the requests
// still running, which then fail as cancelled.
class RemoteManagement {
 public:
  // The limits of one request: idle time, whole time and reply size.
  static constexpr int idleTimeoutMs = 20'000;
  static constexpr std::chrono::seconds requestTimeout{60};
  static constexpr size_t replyMaximum = 16'384;
  static constexpr size_t socketMessageMaximum = 98'304;

  // The shipped client: on the system clock, through this Mac's network
  // settings as they stand now (the system's proxy, the system's
  // authorities and those the user added). Settings that cannot be read are
  // a Platform error naming their file, and no client is made.
  static Expected<std::unique_ptr<RemoteManagement>, RemoteError> create(RemoteConfiguration configuration);
  // A client with its TLS configuration (the authorities it trusts) and
  // proxy given by the caller, for tests in one process. TLS verification
  // stays on whatever is given. The clock must outlive the client.
  static Expected<std::unique_ptr<RemoteManagement>, RemoteError> create(RemoteConfiguration configuration,
                                                                         const QSslConfiguration& tls,
                                                                         const QNetworkProxy& proxy,
                                                                         const platform::Clock& clock);
  ~RemoteManagement();
  RemoteManagement(const RemoteManagement&) = delete;
  RemoteManagement& operator=(const RemoteManagement&) = delete;

  const RemoteConfiguration& configuration() const;
  const RemoteIdentity& identity() const;
  // The clock the client reads its request times from.
  const platform::Clock& clock() const;

  // One signed management request to one of the seven paths ("register",
  // "pair", "revoke", "ticket", "host-status", "host-enroll", "delegate")
  // with `body`, a JSON object; gives the relay's reply object.
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> request(std::string_view path, RemoteJSON::Object body) const;

  // One signed management request made ready to send: the POST to `path`
  // with its headers, bearing `token`, and the body that signs `body`.
  struct Prepared {
    QNetworkRequest request;
    QByteArray body;
  };
  // The request to one of the seven paths, signed as `request` signs it but
  // bearing the caller's `token` (a fresh sign-in's, which the stored record
  // does not hold) instead of the stored one; the token must be base64url of
  // 32 bytes (protocolError otherwise, before anything is signed).
  Expected<Prepared, RemoteError> prepare(std::string_view path, RemoteJSON::Object body, std::string_view token) const;
  // Sends `prepared` on this client's own session under `limits` and gives
  // the relay's answer as it came: its head and its bounded body.
  QCoro::Task<Expected<RemoteRelayAnswer, RemoteError>> exchange(Prepared prepared, RemoteRelayLimits limits) const;

  // Asks the relay to disable this Mac's host at `generation`; succeeds when
  // the relay acknowledges it. Carries no bearer token.
  QCoro::Task<Expected<void, RemoteError>> disableHost(int64_t generation) const;

  // Fetches a WebSocket ticket and gives a socket that is opening to the
  // relay, offering the subprotocols "twk-remote-v1" and "t." + ticket.
  QCoro::Task<Expected<std::unique_ptr<QWebSocket>, RemoteError>> openSocket() const;

  struct Session;

 private:
  explicit RemoteManagement(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  // Shared with the requests in flight, so that a request that outlives the
  // client finds what it needs and learns that it was cancelled.
  std::shared_ptr<Session> session_;
};

}  // namespace tw
