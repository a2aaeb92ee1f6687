#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "platform/clock.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

class QByteArray;
class QNetworkAccessManager;
class QNetworkRequest;

namespace tw {

// One POST to the relay and the reading of its reply, under the relay
// client's limits. The reply must be an HTTP answer from the address it was
// sent to, announce no more than 16,384 bytes and be of a JSON content type,
// all before its status is looked at; its body is counted as it arrives and
// refused at the 16,385th byte (`limited`). A 200 answer gives its object;
// every other status the error of the relay's error answer. The whole
// exchange ends after 60 s of wall or uptime, whichever passes first, and a
// failure of the transport is a platform error that names only its kind.
struct RemoteRelayExchange {
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> send(QNetworkAccessManager& manager,
                                                                     const QNetworkRequest& request, QByteArray body,
                                                                     const platform::Clock& clock);
};

}  // namespace tw
