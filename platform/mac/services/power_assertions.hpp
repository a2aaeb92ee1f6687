#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::platform {

// Power assertions: while one is held, the Mac keeps its displays on, or
// stays awake, whatever its idle timers say. An assertion lives until it is
// released or its process ends.
class PowerAssertions {
 public:
  static constexpr std::string_view preventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";
  static constexpr std::string_view preventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
  static constexpr uint32_t levelOn = 255;

  virtual ~PowerAssertions() = default;

  // A new assertion of `type` at `level`, named `name` for the user; its id,
  // or none when it cannot be created.
  virtual std::optional<uint32_t> create(std::string_view type, uint32_t level, std::string_view name) = 0;
  // Whether the assertion was held and is now released.
  virtual bool release(uint32_t id) = 0;

  // The assertions of this process's Mac: the simulated Mac of $HOME.
  static PowerAssertions& system();
};

}  // namespace tw::platform
