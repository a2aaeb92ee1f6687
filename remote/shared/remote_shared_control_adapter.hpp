#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/shared/remote_shared_membership.hpp"

namespace tw {

// Admits one settings action against the command schema and a fresh
// membership of the shared desk: names actions need `namesOnly`, every other
// `soleMember`. A Mac that shares its desk answers unsupported; an action
// outside the schema or asked under another capability is forbidden. Keeps
// no state; runs where its caller runs, the main thread, where the model
// the membership is built from lives.
struct RemoteSharedControlAdapter {
  std::function<RemoteSharedMembership()> membership;

  Expected<void, RemoteError> admit(std::string_view action, RemoteCapability capability) const;
  // Before a write is committed: only a mutation of the schema, then admit.
  Expected<void, RemoteError> admitCommit(std::string_view action, RemoteCapability capability) const;

  // Admits, then awaits the operation and hands its result or error on
  // unchanged; the operation never starts when admission fails. Awaited on
  // the main thread.
  template <class T>
  QCoro::Task<Expected<T, RemoteError>> perform(std::string action, RemoteCapability capability,
                                                std::function<QCoro::Task<Expected<T, RemoteError>>()> operation) const {
    if (auto admitted = admit(action, capability); !admitted) co_return Unexpected{admitted.error()};
    co_return co_await operation();
  }
};

}  // namespace tw
