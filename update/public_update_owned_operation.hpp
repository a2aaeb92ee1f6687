#pragma once

#include <filesystem>
#include <type_traits>
#include <utility>

#include "update/public_update_transaction.hpp"

namespace tw {

// Work done inside an operation folder, which goes away afterwards, only
// if it is still the same folder: one put in its place meanwhile stays.
struct PublicUpdateOwnedOperation {
  // Reads the folder's identity (a failure is passed on and `body` does not
  // run), runs `body`, and removes the folder whether `body` succeeded or
  // failed. `body`'s result is passed on.
  template <class Body>
  static std::invoke_result_t<Body&> withCleanup(const std::filesystem::path& operation, Body&& body) {
    const auto identity = PublicUpdateTransaction::Identity::read(operation);
    if (!identity) return Unexpected{identity.error()};
    auto result = body();
    PublicUpdateTransaction::removeIfUnchanged(operation, *identity);
    return result;
  }
};

}  // namespace tw
