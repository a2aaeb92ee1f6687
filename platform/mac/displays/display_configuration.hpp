#pragma once

#include <cstdint>
#include <optional>

#include "base/expected.hpp"
#include "platform/mac/displays/displays.hpp"

namespace tw::platform {

// One configuration begun with the display system: the caller's name for it
// in the later calls. It means nothing once completed or cancelled.
struct DisplayConfigurationHandle {
  uint64_t id = 0;
  friend bool operator==(const DisplayConfigurationHandle&, const DisplayConfigurationHandle&) = default;
};

// How a completed configuration lasts: until the user logs out, or stored so
// that it outlives the session.
enum class ConfigureOption : int32_t {
  forSession = 1,
  permanently = 2,
};

// Changes of display origins, modes and mirroring staged in one configuration
// and applied together when it completes, or not at all. Staging changes
// nothing on screen; a configuration is private to the process that began
// it. The statuses are the display system's error numbers: 0 for success.
// Calls may come from any thread.
class DisplayConfiguration {
 public:
  static constexpr int32_t success = 0;
  static constexpr int32_t failure = 1000;          // the call failed
  static constexpr int32_t illegalArgument = 1001;  // no such display, mode or configuration
  static constexpr int32_t cannotComplete = 1004;   // the system could not apply the configuration

  virtual ~DisplayConfiguration() = default;

  // A new configuration, or the status that kept it from beginning.
  virtual Expected<DisplayConfigurationHandle, int32_t> begin() = 0;
  // Places display `number`'s top-left corner at (x, y) in global points.
  virtual int32_t configureOrigin(DisplayConfigurationHandle configuration, uint32_t number, int32_t x,
                                  int32_t y) = 0;
  // Switches display `number` to `mode`, one of its own modes (by `id`).
  virtual int32_t configureMode(DisplayConfigurationHandle configuration, uint32_t number,
                                const DisplayMode& mode) = 0;
  // Makes display `number` mirror display `source`, or mirror nothing.
  virtual int32_t configureMirror(DisplayConfigurationHandle configuration, uint32_t number,
                                  std::optional<uint32_t> source) = 0;
  // Drops the configuration: nothing staged in it happens.
  virtual void cancel(DisplayConfigurationHandle configuration) = 0;
  // Applies everything staged, in one step. The configuration ends either way.
  virtual int32_t complete(DisplayConfigurationHandle configuration, ConfigureOption option) = 0;

  // The display system of this process's Mac: the simulated Mac of $HOME.
  static DisplayConfiguration& system();
};

}  // namespace tw::platform
