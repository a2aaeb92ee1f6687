#pragma once

#include <qcoro/qcorotask.h>

#include <variant>

#include "base/expected.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "update/client/public_update_error.hpp"
#include "update/client/public_update_release.hpp"
#include "update/client/update_session.hpp"

namespace tw {

// The caller's task was stopped before the check began: the task's own
// cancellation, not the channel's `cancelled`, and nothing was sent.
struct UpdateTaskCancelled {
  friend bool operator==(const UpdateTaskCancelled&, const UpdateTaskCancelled&) = default;
};

using PublicUpdateCheckFailure = std::variant<PublicUpdateError, UpdateTaskCancelled>;

// Asks the release service which public build is published. Stateless:
// every check makes its own session, so nothing (connection, cookie, cache)
// carries from one check to the next.
struct PublicUpdateClient {
  static constexpr UpdateSession::Limits limits{PublicUpdateRelease::documentMaximum, std::chrono::seconds(20),
                                                std::chrono::seconds(20)};

  // GET <origin>/v1/updates. A 503 is unavailable (nothing published); any
  // other status but 200, and every transport failure or document the
  // strict reader refuses, is network; an answer from another address, of
  // another content type, or past 16,384 bytes, and a record that breaks a
  // rule, are response; a stop of `cancellation` meanwhile is cancelled.
  QCoro::Task<Expected<PublicUpdateRelease, PublicUpdateCheckFailure>> check(
      platform::CancellationToken cancellation) const;
};

}  // namespace tw
