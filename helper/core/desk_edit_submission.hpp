#pragma once

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "desk/desk_edit.hpp"
#include "desk/desk_job.hpp"
#include "desk/desk_store_error.hpp"

namespace tw {

class DeskStorage;

// Queues a desk edit for the controller and makes sure one is there to pick
// it up: a new (still pending) job opens the background agent, or the
// application, when no controller runs on this Mac, and posts the desk edit
// notification. A job already claimed or finished starts nothing.
struct DeskEditSubmission {
  static constexpr double openTimeout = 10;

  // A failed open cancels the queued job (a failure of that is left as it
  // is: the job then stays pending until it expires) and fails with the
  // open's error.
  static Expected<DeskJob, DeskStoreError> submit(const DeskStorage& store, const DeskEdit& edit);

  // Whether an application of this product that acts as a controller runs on
  // this Mac; settings clients of the background agent do not count.
  static bool controllerRunning();

  // Opens the installed background agent, or the application when the agent
  // is not installed, without bringing it to the front.
  static Expected<void, QuorvaneError> openController();
};

}  // namespace tw
