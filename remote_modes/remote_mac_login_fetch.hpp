#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <chrono>
#include <cstddef>
#include <optional>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// One HTTP exchange of the service sign-in with the account service, on a
// network session made for it alone and released before it returns: no
// cookies, no cache, no redirect followed, TLS verification on, identity
// encoding. The reply must be a 200 answer from the address the request
// went to, announce at most `maximum` bytes and be of a JSON content type
// (else `offline`); its body is counted as it arrives and refused at byte
// `maximum` + 1 (`limited`). A transport failure is a platform error naming
// only its kind. It ends after 20 s without progress, and after 30 s in all
// on the wall clock or uptime, whichever passes first; cancelling `cancel`
// ends it as cancelled.
struct RemoteMacLoginFetch {
  static constexpr int transferTimeoutMs = 20'000;
  static constexpr std::chrono::seconds resourceTimeout{30};
  static constexpr std::chrono::seconds requestTimeout{60};

  // Where a session goes and whom it trusts.
  struct Route {
    QSslConfiguration tls;
    QNetworkProxy proxy;
  };

  // A GET of `url`, or a POST of `body` as "application/json" when given.
  // The body's bytes are wiped once sent; the caller wipes the reply.
  static QCoro::Task<Expected<QByteArray, RemoteError>> fetch(Route route, const platform::Clock& clock, QUrl url,
                                                              std::optional<QByteArray> body, size_t maximum,
                                                              platform::CancellationToken cancel);
};

}  // namespace tw
