#include "links/helper_session_child.hpp"

#include <utility>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"

namespace tw {
namespace {

using platform::UniqueFd;

QuorvaneError childLaunchFailed(const std::string& program, std::error_code error) {
  return QuorvaneError(program + ": " + error.message());
}

}  // namespace

Expected<HelperSessionChild, QuorvaneError> HelperSessionChild::start(const std::string& program,
                                                                      const std::vector<std::string>& arguments) {
  auto input = platform::makePipe();
  if (!input) return Unexpected{childLaunchFailed(program, input.error())};
  auto output = platform::makePipe();
  if (!output) return Unexpected{childLaunchFailed(program, output.error())};

  // Its standard error goes to the null device.
  const auto pid = platform::spawnProgram(program, arguments, std::nullopt,
                                          platform::ChildStreams{input->read.get(), output->write.get(), -1});
  if (!pid) return Unexpected{childLaunchFailed(program, pid.error())};

  platform::setNonBlocking(input->write.get());
  platform::setNonBlocking(output->read.get());
  return HelperSessionChild(*pid, std::move(input->write), std::move(output->read));
}

HelperSessionChild::HelperSessionChild(pid_t pid, UniqueFd input, UniqueFd output)
    : child_(pid), input_(std::move(input)), output_(std::move(output)) {}

HelperSessionChild::HelperSessionChild(HelperSessionChild&& other) noexcept
    : child_(std::move(other.child_)), input_(std::move(other.input_)), output_(std::move(other.output_)) {}

HelperSessionChild& HelperSessionChild::operator=(HelperSessionChild&& other) noexcept {
  if (this != &other) {
    end();
    child_ = std::move(other.child_);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
  }
  return *this;
}

HelperSessionChild::~HelperSessionChild() { end(); }

void HelperSessionChild::end() {
  input_.reset();
  output_.reset();
  child_.terminate();
}

}  // namespace tw
