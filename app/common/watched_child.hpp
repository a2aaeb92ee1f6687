#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <optional>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

class QSocketNotifier;

namespace tw {

// A helper child that a controller drives over two pipes: its process
// descriptor, the read end of its output, and the notifier that watches the
// descriptor until the child is reaped (by that notifier's handler, or by
// the destructor). Main thread only.
struct WatchedChild {
  pid_t pid = 0;
  platform::UniqueFd pidfd;
  platform::UniqueFd output;
  std::unique_ptr<QSocketNotifier> termination;
  bool reaped = false;

  WatchedChild() = default;
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;
  ~WatchedChild();

  // Read from the descriptor at once: false as soon as the child has ended.
  bool running() const;
  void removeTermination();
  void reap();
  int signal(int number) const;

  // The launched child with the write end of its standard input: both pipes
  // new, standard error the null device, nothing else of ours inherited.
  struct Launch {
    std::shared_ptr<WatchedChild> child;
    platform::UniqueFd input;
  };
  static Expected<Launch, std::string> launch(const std::string& program, const std::vector<std::string>& arguments,
                                               const std::optional<std::vector<std::string>>& environment);
  // Calls `ended` once, on the main thread, when the child ends; the child
  // is reaped first.
  static void watch(const std::shared_ptr<WatchedChild>& child, std::function<void()> ended);
};

}  // namespace tw
