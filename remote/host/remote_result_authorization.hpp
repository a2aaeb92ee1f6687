#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <mutex>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The checks that must still pass before a command's result may leave the
// Mac, registered by the steps that produced it. Shared by every copy of the
// command's execution context except a validation copy. Safe from any thread.
class RemoteResultAuthorization {
 public:
  using Check = std::function<QCoro::Task<Expected<void, RemoteError>>()>;

  void add(Check check);

  // Runs the checks in the order they were added, each awaited; the first
  // failure ends the run and is the result. Checks stay registered, so every
  // later run repeats them. A check added while a run is under way need not
  // join that run: the list is copied under the lock and run outside it.
  QCoro::Task<Expected<void, RemoteError>> validate() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Check> checks_;
};

}  // namespace tw
