#pragma once

#include <functional>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// A caller's re-check that it may still go on with a change of remote state:
// takes nothing, gives nothing, and fails when the caller may no longer
// proceed. Stores call it while they wait for a lock, after each lock is
// taken and before each write step; its failure stops the change and is
// passed on unchanged. An empty admission always passes.
using RemoteAdmission = std::function<Expected<void, RemoteError>()>;

// Calls `admission` when there is one.
inline Expected<void, RemoteError> admit(const RemoteAdmission& admission) {
  if (!admission) return {};
  return admission();
}

}  // namespace tw
