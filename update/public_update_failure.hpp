#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "update/client/public_update_client.hpp"
#include "update/client/public_update_error.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// A property list that could not be read, with the reader's reason.
struct PropertyListUnreadable {
  std::string reason;
  friend bool operator==(const PropertyListUnreadable&, const PropertyListUnreadable&) = default;
};

// How a step of the public installation fails: one of the channel's own
// cases, the platform's error where a step passes it on unchanged (making a
// folder, a move, a launch), the caller's task stopped around the work, or
// the failure of a reader a bundle check passes on (the strict JSON reader,
// the property-list reader).
using PublicUpdateFailure =
    std::variant<PublicUpdateError, std::error_code, UpdateTaskCancelled, RemoteError, PropertyListUnreadable>;

template <class T>
using PublicUpdateResult = Expected<T, PublicUpdateFailure>;

inline Unexpected<PublicUpdateFailure> publicUpdateFailure(PublicUpdateError error) {
  return Unexpected{PublicUpdateFailure(error)};
}

// The platform's error of the call that just failed, from errno.
inline Unexpected<PublicUpdateFailure> lastSystemFailure(int number) {
  return Unexpected{PublicUpdateFailure(std::error_code(number, std::generic_category()))};
}

}  // namespace tw
