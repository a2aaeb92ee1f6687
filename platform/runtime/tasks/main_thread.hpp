#pragma once

#include <functional>

namespace tw::platform {

// Schedules `task` to run once on the main thread's event loop, after what is
// already queued there. Safe from any thread. Without an application object
// there is no main loop to run it, and the task is dropped.
void postToMainThread(std::function<void()> task);

}  // namespace tw::platform
