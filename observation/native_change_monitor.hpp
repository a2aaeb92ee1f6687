#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "observation/native_change_lines.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// Follows the unified log's stream of Universal Control's messages about
// changed cross-Mac links and display layout rectangles, and calls `changed`
// on the main thread for every chunk of output that holds one. A stream that
// reports lost messages, ends, exits or cannot start is terminated, `changed`
// is called once (changes may have been missed meanwhile), and a new stream
// starts no sooner than five seconds later, at the owner's next
// `startIfNeeded`. The stream's child runs until it is ended: on failure, on
// `close` and when the monitor is destroyed, and it is always reaped. Use on
// the main thread only.
class NativeChangeMonitor {
 public:
  explicit NativeChangeMonitor(const platform::Clock& clock = platform::Clock::system());
  NativeChangeMonitor(const NativeChangeMonitor&) = delete;
  NativeChangeMonitor& operator=(const NativeChangeMonitor&) = delete;
  ~NativeChangeMonitor();

  // Starts the stream unless it runs, the monitor is closed, or `now`
  // (seconds of uptime) is before the retry time.
  void startIfNeeded(double now);
  void startIfNeeded();
  // Ends the stream for good; no handler runs after it.
  void close();

  // The running stream has shown its header.
  bool healthy() const { return healthy_; }
  // The running stream's process, while there is one.
  std::optional<pid_t> processID() const;

  // The owner's handler, called on the main thread.
  std::function<void()> changed;

  // What the stream is started with, after the program.
  static const std::vector<std::string>& streamArguments();

 private:
  struct Stream;

  void readOutput(const std::shared_ptr<Stream>& stream);
  void noticeExit(const std::shared_ptr<Stream>& stream);
  void handleChunk(const std::string& chunk);
  void failed();

  const platform::Clock& clock_;
  std::shared_ptr<Stream> process_;  // the running child with its output pipe
  NativeChangeLines lines_;
  double retryAfter_ = 0;
  bool stopped_ = false;
  bool healthy_ = false;
  // What main-thread tasks hold weakly: they find the monitor only while it lives.
  std::shared_ptr<NativeChangeMonitor*> self_;
};

}  // namespace tw
