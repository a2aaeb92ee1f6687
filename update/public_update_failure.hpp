#pragma once

#include <system_error>
#include <variant>

#include "update/client/public_update_client.hpp"
#include "update/client/public_update_error.hpp"

namespace tw {

// How a step of the public installation fails: one of the channel's own
// cases, the platform's error where a step passes it on unchanged (making a
// folder, a move, a launch), or the caller's task stopped around the work.
using PublicUpdateFailure = std::variant<PublicUpdateError, std::error_code, UpdateTaskCancelled>;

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
