#pragma once

namespace tw {

namespace platform {
class Application;
}

// A quit request inside one process: open sheets close first, then the
// application is asked to terminate through its delegate's normal path.
struct AppTermination {
  // Ends every attached sheet as cancelled and orders it out; asks the
  // application to terminate (no sender) on a later turn of the main loop,
  // so that the delegate sees no sheet left.
  static void request(platform::Application& application);
};

}  // namespace tw
