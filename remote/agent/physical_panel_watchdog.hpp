#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/agent/physical_panel_environment.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_request.hpp"

namespace tw::RemotePhysicalPanelProvider {

// The worker's side of its watchdog: a second copy of the application that
// is told, panel by panel, what the worker is about to sleep, and wakes
// exactly those panels if the worker goes away, its input ends, the protocol
// breaks or the lease runs out, unless the worker first says it restored
// them. Used from the worker's one thread. The child is never killed:
// closing its standard input is how it is ended.
class Watchdog {
 public:
  // Starts `executable --physical-panel-watchdog`, hands it the request and
  // waits 5 s for "ready". cancelled for a missing or wrong answer; a
  // platform error when the child cannot be started or written to.
  static Expected<std::unique_ptr<Watchdog>, PhysicalPanelError> start(const PhysicalPanelRequest& request,
                                                                      const std::string& executable);
  // Disconnects.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Registers a panel before it is slept; cancelled unless "armed" comes within 3 s.
  Expected<void, PhysicalPanelError> claim(const PhysicalPanelChoice& choice);
  // Says every slept panel is awake again; cancelled unless "disarmed" comes within 3 s.
  Expected<void, PhysicalPanelError> disarm();
  // Closes the child's standard input; never fails.
  void disconnect();
  // Whether the child has not ended yet.
  bool running();

  pid_t process() const { return process_; }

 private:
  Watchdog(pid_t process, platform::UniqueFd input, platform::UniqueFd output)
      : process_(process), input_(std::move(input)), output_(std::move(output)) {}
  Expected<void, PhysicalPanelError> exchange(const std::string& message, const char* answer);

  pid_t process_;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
  bool ended_ = false;
};

// The watchdog mode of a child: reads the envelope from standard input,
// accepts it only from its trusted parent for a request that the local
// profile covers, answers "ready", takes claims until "disarm", and on any
// irregularity wakes the panels it was told of, last claimed first, as far
// as the console session still allows. Ends without output when the
// envelope is refused.
void runWatchdog(const Environment& environment = Environment::standard());

}  // namespace tw::RemotePhysicalPanelProvider
