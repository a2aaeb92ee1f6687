#pragma once

#include <filesystem>
#include <type_traits>
#include <utility>

#include "update/public_update_hold.hpp"
#include "update/public_update_transaction.hpp"

namespace tw {

// Work done inside an operation folder, which goes away afterwards, only
// if it is still the same folder: one put in its place meanwhile stays.
struct PublicUpdateOwnedOperation {
  // Reads the folder's identity and holds the folder (a failure of either
  // is passed on as installation and `body` does not run), runs `body`, and
  // removes the folder whether `body` succeeded or failed. The hold lasts to
  // the end, so that an application started meanwhile, as the install
  // starts the new build, never sweeps the folder as left behind. `body`'s
  // result is passed on.
  template <class Body>
  static std::invoke_result_t<Body&> withCleanup(const std::filesystem::path& operation, Body&& body) {
    const auto identity = PublicUpdateTransaction::Identity::read(operation);
    if (!identity) return Unexpected{identity.error()};
    const auto hold = PublicUpdateHold::take(operation);
    if (!hold) return publicUpdateFailure(PublicUpdateError::installation);
    auto result = body();
    PublicUpdateTransaction::removeIfUnchanged(operation, *identity);
    return result;
  }
};

}  // namespace tw
