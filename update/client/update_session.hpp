#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "base/expected.hpp"
#include "platform/mac/services/network_settings.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// One request of an update client, in a session of its own: a new network
// manager that stores no cookie and caches nothing, routed and trusted as
// the Mac's network settings say when the session is made, with redirects
// refused and the body sent as served ("Accept-Encoding: identity"). The
// reply's head is judged as soon as it arrives, its body is counted as it
// arrives and refused one byte past the limit, and the whole exchange ends
// at its limit on both clocks. Nothing of a request or reply is logged.
class UpdateSession {
 public:
  struct Limits {
    size_t bodyMaximum = 0;
    std::chrono::milliseconds idle{0};   // no byte moves for this long
    std::chrono::milliseconds whole{0};  // the whole exchange
  };

  // What the reply's head says.
  struct Head {
    int status = 0;
    QByteArray contentType;  // the raw header; empty when absent
    QUrl url;                // where the answer came from
    QUrl sent;               // where the request went

    // The body is JSON by its type, whatever parameters follow.
    bool isJson() const { return contentType.toLower().startsWith("application/json"); }
  };
  struct Reply {
    Head head;
    QByteArray body;
  };

  enum class Failure {
    settings,   // the Mac's network settings cannot be read: nothing was sent
    transport,  // no HTTP answer: connection, TLS, proxy, time-out
    head,       // the head check refused the answer before its body
    oversize,   // the body passed its limit
    cancelled,  // the caller's token was stopped
  };
  struct Refusal {
    Failure failure;
    std::optional<Head> head;  // for a refused head
  };

  // True when the answer may be read on.
  using HeadCheck = std::function<bool(const Head&)>;

  explicit UpdateSession(Limits limits, const platform::Clock& clock = platform::Clock::system(),
                         const platform::NetworkSettings& settings = platform::NetworkSettings::system())
      : limits_(limits), clock_(&clock), settings_(&settings) {}

  // Sends `request` with `method` and `body` and reads the answer.
  QCoro::Task<Expected<Reply, Refusal>> send(QNetworkRequest request, QByteArray method, QByteArray body,
                                             HeadCheck accept, platform::CancellationToken cancellation) const;

 private:
  Limits limits_;
  const platform::Clock* clock_;
  const platform::NetworkSettings* settings_;
};

}  // namespace tw
