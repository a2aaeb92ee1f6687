#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The outcome of one finished run of an outside program.
struct ProcessResult {
  int32_t status = 0;   // exit code, or the signal number when a signal ended it
  std::string output;   // everything written to standard output
  std::string error;    // everything written to standard error

  friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

// The output a run keeps when its caller names no other limit: far above what
// any tool the system runs prints, and still a bound on a child that never
// stops writing.
inline constexpr size_t defaultProcessOutputLimit = 16 * 1024 * 1024;

// Runs `executable` (a path: no shell, no search path) with `arguments` as
// given. `input`, when present, is written to standard input and then closed;
// otherwise standard input is the null device. Both output streams are
// captured whole, each up to `outputLimit` bytes: a child that writes more on
// either stream is ended like one past its time limit, and the run fails with
// "출력이 허용된 크기를 넘었습니다: <program name>". The time limit counts from
// launch and bounds everything: the input write, the exit and the draining of
// the output pipes (a grandchild that keeps a pipe open cannot hold the
// caller). Past it the child gets SIGTERM, then SIGKILL a second later, and
// the run fails with "작업 시간이 초과되었습니다: <program name>" at most about
// 3 s after the limit. The limit holds on both the wall clock and uptime of
// `clock`, whichever passes first. A launch failure gives the platform's error
// text. Blocks the calling thread; any number of runs may proceed on different
// threads.
Expected<ProcessResult, QuorvaneError> runProcess(const std::string& executable,
                                                  const std::vector<std::string>& arguments,
                                                  const std::optional<std::string>& input, double timeout,
                                                  const platform::Clock& clock = platform::Clock::system(),
                                                  size_t outputLimit = defaultProcessOutputLimit);

// runProcess, then the standard output when the status is 0. Any other status
// fails with the standard error text trimmed of white space, or
// "명령 실행 실패" when that text is not UTF-8.
Expected<std::string, QuorvaneError> checkedProcess(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const std::optional<std::string>& input = std::nullopt,
                                                    double timeout = 25,
                                                    const platform::Clock& clock = platform::Clock::system(),
                                                    size_t outputLimit = defaultProcessOutputLimit);

}  // namespace tw
