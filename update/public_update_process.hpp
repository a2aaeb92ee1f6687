#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/clock/clock.hpp"
#include "update/public_update_failure.hpp"

namespace tw {

// Outside tools of the public installation, run synchronously with a hard
// time limit and a bounded output, and the processes found by a pattern
// over their command lines. Nothing is shared between calls.
struct PublicUpdateProcess {
  static constexpr double timeoutMaximum = 120;  // seconds
  static constexpr size_t outputMaximum = 65'536;
  static constexpr double pgrepTimeout = 5;

  struct Result {
    std::string text;  // standard output and error together, UTF-8
    int32_t status = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };

  // Runs `executable` (a macOS program path such as "/usr/bin/ditto", or a
  // real path of the system's own programs) with `arguments`, in the reduced
  // environment, with standard input on the null device and both output
  // streams on one pipe. A time-out that is not a positive number of at
  // most 120 s, and more than 65,536 bytes of output, are verification; a
  // tool still running at the time-out (read on `clock`'s uptime), one ended
  // by a signal, output that is not UTF-8 and a failed wait or read are
  // installation; a launch failure is passed on. A tool left running on the
  // way out gets the termination request, and after 0.3 s the kill, unless
  // its process identity changed since launch; it is always reaped.
  static PublicUpdateResult<Result> status(const std::string& executable, const std::vector<std::string>& arguments,
                                           double timeout, const platform::Clock& clock = platform::Clock::system());

  // `status`, and any exit status but 0 is installation; the output text.
  static PublicUpdateResult<std::string> command(const std::string& executable,
                                                 const std::vector<std::string>& arguments, double timeout,
                                                 const platform::Clock& clock = platform::Clock::system());

  // The processes whose command line matches the extended regular
  // expression `pattern`: "/usr/bin/pgrep -f <pattern>" within 5 s, read
  // by processMatches.
  static PublicUpdateResult<std::vector<pid_t>> matchingProcesses(const std::string& pattern);

  // pgrep's answer: status 1 is none; status 0 is one identifier above 1
  // per non-empty line, at least one; anything else is installation.
  static PublicUpdateResult<std::vector<pid_t>> processMatches(const Result& result);
};

}  // namespace tw
