#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// Tells the owner, on the main thread, that the display arrangement may have
// changed: it receives the display system's reconfiguration callbacks on a
// platform thread and coalesces every burst that arrives before the main loop
// runs into one `changed` call with the union of the flags. The callback that
// opens a reconfiguration (bit 0) is never delivered. It also tells whether a
// screen-parameters notification merely repeats a change just delivered.
//
// The platform's callback never holds a pointer to a monitor: it gets a key
// into a process-wide registry of deliveries, so a callback that arrives
// after the monitor has gone finds nothing. Use on the main thread only.
class NativeDisplayChangeMonitor {
 public:
  using Registrar = std::function<int32_t(platform::DisplayReconfigurationCallback, void*)>;

  // Registers with the display system of this process's Mac.
  NativeDisplayChangeMonitor();
  // `registerCallback` and `unregister` stand in for the display system's
  // calls (`register` is a word the language keeps for itself).
  NativeDisplayChangeMonitor(Registrar registerCallback, Registrar unregister,
                             const platform::Clock& clock = platform::Clock::system());
  NativeDisplayChangeMonitor(const NativeDisplayChangeMonitor&) = delete;
  NativeDisplayChangeMonitor& operator=(const NativeDisplayChangeMonitor&) = delete;
  // A registered monitor is detached and unregistered as by `close`.
  ~NativeDisplayChangeMonitor();

  // Registers; true when registered (also when it already was). A failed
  // registration leaves nothing behind, and a later call tries again.
  bool start();
  // Whether a screen-parameters notification at `now` (seconds of uptime)
  // repeats the change delivered less than half a second before it.
  bool coversAppKitNotification(double now) const;
  bool coversAppKitNotification() const;
  // Unregisters; a delivery already queued then delivers nothing.
  void close();

  // The owner's handler, called on the main thread with the changed flags.
  std::function<void(uint32_t flags)> changed;

 private:
  void detachAndUnregister(uint64_t key);

  Registrar registerCallback_;
  Registrar unregister_;
  const platform::Clock& clock_;
  std::optional<uint64_t> registration_;
  std::optional<double> lastCompletedAt_;
  // What a delivery's action holds weakly: it finds the monitor only while
  // the monitor lives.
  std::shared_ptr<NativeDisplayChangeMonitor*> self_;
};

}  // namespace tw
