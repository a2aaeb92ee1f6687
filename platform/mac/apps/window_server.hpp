#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace tw::platform {

class DistributedCenter;

// This process's top-level window as the window server shows it to other
// processes (their Accessibility and hit tests).
struct ServedWindow {
  int64_t number = 0;
  std::string title;
  std::string identifier;
  // The outer frame, title bar included, in points of the global display
  // space (top-left origin).
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The window server's side of this process's one window: publishing it,
// withdrawing it, and hearing when another process moved it. Main thread.
class WindowServer {
 public:
  // The height of the title bar the window server adds above a window's
  // content, in points.
  static constexpr double titleBarHeight = 32;

  WindowServer();
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  // Shows `window` to other processes (replacing what was shown).
  Expected<void> publish(const ServedWindow& window);
  // Withdraws it; nothing to do when nothing is published.
  Expected<void> withdraw();

  // Where the window server placed the published window's top-left corner,
  // which another process may have changed.
  std::optional<std::pair<double, double>> position(int64_t number) const;

  // Calls `moved` on this thread's event loop each time another process
  // set the position of the published window.
  Expected<void> observeMoves(std::function<void()> moved);

 private:
  std::unique_ptr<DistributedCenter> center_;
};

}  // namespace tw::platform
