#pragma once

#include "update/public_update_failure.hpp"

namespace tw::testing {

// Whether `result` (any PublicUpdateResult) failed with the channel's `error`.
template <class Result>
bool failsWith(const Result& result, PublicUpdateError error) {
  return !result && result.error() == PublicUpdateFailure(error);
}

}  // namespace tw::testing
