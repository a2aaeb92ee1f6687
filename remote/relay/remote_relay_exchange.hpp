#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

class QByteArray;
class QNetworkAccessManager;
class QNetworkRequest;

namespace tw {

// The head of the relay's answer, as it stands before any byte of the body
// is read.
struct RemoteRelayHead {
  std::optional<int> status;  // absent: no HTTP answer
  bool sameAddress = false;   // the answer's address is the one the request went to
  std::optional<int64_t> announcedLength;
  std::optional<std::string> contentType;
};

// The relay's whole answer: its head as it stood at the end, and the body,
// in a buffer that wipes itself (it may hold a credential).
struct RemoteRelayAnswer {
  RemoteRelayHead head;
  platform::crypto::SecretBytes body;
};

// What an exchange accepts: a head that `head` does not refuse, and at most
// `maximum` body bytes (the next one is `limited`).
struct RemoteRelayLimits {
  size_t maximum = 0;
  std::function<std::optional<RemoteError>(const RemoteRelayHead&)> head;
};

// One POST to the relay and the reading of its reply, under the relay
// client's limits. The whole exchange ends after 60 s of wall or uptime,
// whichever passes first, and a failure of the transport is a platform error
// that names only its kind.
struct RemoteRelayExchange {
  // The reply of a management request: it must be an HTTP answer from the
  // address it was sent to, announce no more than 16,384 bytes and be of a
  // JSON content type, all before its status is looked at; its body is
  // counted as it arrives and refused at the 16,385th byte (`limited`). A 200
  // answer gives its object; every other status the error of the relay's
  // error answer.
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> send(QNetworkAccessManager& manager,
                                                                     const QNetworkRequest& request, QByteArray body,
                                                                     const platform::Clock& clock);

  // The reply under the caller's own `limits`: the head is checked when it
  // arrives, before the body is read, and the body is counted as it streams.
  static QCoro::Task<Expected<RemoteRelayAnswer, RemoteError>> exchange(QNetworkAccessManager& manager,
                                                                        const QNetworkRequest& request,
                                                                        QByteArray body, const platform::Clock& clock,
                                                                        RemoteRelayLimits limits);
};

}  // namespace tw
