#pragma once

#include <system_error>
#include <variant>

#include "base/expected.hpp"
#include "update/client/personal_update_error.hpp"

namespace tw {

// How a check or the hand-off of a personal update fails: one of the
// channel's own cases, or the platform's error where a file operation or a
// launch is passed on unchanged (the model turns those into installation).
using PersonalUpdateFailure = std::variant<PersonalUpdateError, std::error_code>;

template <class T>
using PersonalUpdateResult = Expected<T, PersonalUpdateFailure>;

inline Unexpected<PersonalUpdateFailure> personalUpdateFailure(PersonalUpdateError error) {
  return Unexpected{PersonalUpdateFailure(error)};
}

}  // namespace tw
