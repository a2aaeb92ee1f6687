#pragma once

#include "update/personal/personal_update_failure.hpp"

namespace tw::testing {

// Whether `result` (any PersonalUpdateResult) failed with the channel's `error`.
template <class Result>
bool failsWith(const Result& result, PersonalUpdateError error) {
  return !result && result.error() == PersonalUpdateFailure(error);
}

}  // namespace tw::testing
