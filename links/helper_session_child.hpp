#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "platform/runtime/processes/resident_child.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

// The resident helper process of one session: the child, this side's end of
// its standard input (write end) and of its standard output (read end), both
// non-blocking. Its standard error goes to the null device. Ending the value
// closes both ends and asks the child to terminate without waiting for it; a
// background waiter collects its exit so that no zombie is left behind.
class HelperSessionChild {
 public:
  // Starts `program` with `arguments`. A launch failure gives the platform's
  // error text.
  static Expected<HelperSessionChild, QuorvaneError> start(const std::string& program,
                                                           const std::vector<std::string>& arguments);

  HelperSessionChild(HelperSessionChild&& other) noexcept;
  HelperSessionChild& operator=(HelperSessionChild&& other) noexcept;
  HelperSessionChild(const HelperSessionChild&) = delete;
  HelperSessionChild& operator=(const HelperSessionChild&) = delete;
  ~HelperSessionChild();

  pid_t pid() const { return child_.pid(); }
  int input() const { return input_.get(); }
  int output() const { return output_.get(); }

 private:
  HelperSessionChild(pid_t pid, platform::UniqueFd input, platform::UniqueFd output);
  void end();

  platform::ResidentChild child_;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
};

}  // namespace tw
