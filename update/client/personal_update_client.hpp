#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "update/client/personal_update_configuration.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/personal_update_identity.hpp"
#include "update/client/personal_update_release.hpp"
#include "update/client/personal_update_version.hpp"
#include "update/client/update_session.hpp"

namespace tw {

// What one request to the personal update service gave.
struct PersonalUpdateReply {
  // The answer to "check": the offered release, or none published.
  struct Release {
    std::optional<PersonalUpdateRelease> release;
    friend bool operator==(const Release&, const Release&) = default;
  };
  // The answer to "enroll": "pending" or "approved".
  struct Enrollment {
    std::string status;
    friend bool operator==(const Enrollment&, const Enrollment&) = default;
  };

  std::variant<Release, Enrollment> value;

  friend bool operator==(const PersonalUpdateReply&, const PersonalUpdateReply&) = default;
};

// The personal channel's conversation with its service: one signed POST per
// operation to <serviceURL>/v1/<operation>, each in a session of its own,
// and a strict reading of the answer.
struct PersonalUpdateClient {
  static constexpr size_t replyMaximum = 131'072;
  static constexpr UpdateSession::Limits limits{replyMaximum, std::chrono::seconds(30), std::chrono::seconds(40)};

  PersonalUpdateConfiguration config;
  PersonalUpdateIdentity identity;
  PersonalUpdateVersion version;

  // "enroll" or "check", signed now with a fresh nonce. The answer must be
  // of a JSON content type whatever its status, before its body is read;
  // a transport failure is network and a stop of `cancellation` cancelled.
  QCoro::Task<Expected<PersonalUpdateReply, PersonalUpdateError>> request(std::string operation,
                                                                          platform::CancellationToken cancellation) const;

  // One answer's body with its status, for `operation`. A body that is not
  // JSON at all is network, as its syntax error is on the way of a request.
  Expected<PersonalUpdateReply, PersonalUpdateError> parse(std::string_view body, int status,
                                                           std::string_view operation) const;
};

}  // namespace tw
