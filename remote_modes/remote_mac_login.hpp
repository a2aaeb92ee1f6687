#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote_modes/remote_mac_login_fetch.hpp"

namespace tw {

// Signs the user in to the account service beside the relay and gives a
// short-lived access token. The user signs in on the service's own page,
// shown in the web-authentication session; the page sends the browser back
// to "tarnwick://commerce/complete" with a one-time code, which is exchanged
// together with a verifier that only this object knows (the page carries
// only its SHA-256 challenge) for the token. The code, the verifier and the
// token are secrets: none is logged, put in a URL of ours or kept anywhere
// but the returned Session.
//
// One object runs one sign-in at a time; each caller owns its own. Main
// thread only: `authorize` runs there, and every late step (the page's
// ending, the exchange, a cancellation) hops there and compares its attempt
// first, so that nothing of an earlier attempt reaches a later one.
class RemoteMacLogin : public QObject {
 public:
  struct Session {
    std::string accessToken;  // base64url of 32 bytes
    int64_t expiresAt = 0;    // whole seconds since 1970
    Session() = default;
    Session(const Session&) = default;
    Session(Session&&) = default;
    Session& operator=(const Session&) = default;
    Session& operator=(Session&&) = default;
    ~Session();  // wipes the token
  };

  static constexpr size_t catalogMaximum = 16'384;
  static constexpr size_t exchangeMaximum = 4'096;
  // How long the sign-in page may take, on the wall clock and on uptime:
  // the earlier wins, so setting the clock back does not lengthen it.
  static constexpr std::chrono::seconds pageLifetime{600};
  // The furthest ahead a token may expire.
  static constexpr int64_t sessionLifetime = 600;

  // The shipped sign-in: the system clock, and each exchange through this
  // Mac's network settings as they stand when it starts.
  explicit RemoteMacLogin(QObject* parent = nullptr);
  // A sign-in whose exchanges trust `tls` and go through `proxy`, for tests
  // in one process. TLS verification stays on. The clock must outlive it.
  RemoteMacLogin(const QSslConfiguration& tls, const QNetworkProxy& proxy, const platform::Clock& clock,
                 QObject* parent = nullptr);
  ~RemoteMacLogin() override;  // cancels a running sign-in

  // Runs one sign-in. `cancel` is the caller's task cancellation: it ends
  // the sign-in as cancelled, as `cancel()` does.
  QCoro::Task<Expected<Session, RemoteError>> authorize(platform::CancellationToken cancel = {});
  // Abandons the running sign-in: `authorize` ends as cancelled and the page
  // closes. Nothing when none runs.
  void cancel();

  // The account origin of the build's deployment, or its failure.
  static Expected<std::string, RemoteError> origin();
  // The window the sign-in page attaches to: the application's key window,
  // else its first window, else a new one; none without an application.
  static std::optional<int> presentationAnchor();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw
