#pragma once

#include <cstdint>
#include <string_view>

namespace tw::platform {

// The private brightness service of displays whose backlight the Mac drives
// itself (the built-in panel): a level from 0 to 1 per display number. Every
// call answers the service's status, 0 for success. Safe to call from
// several threads at once.
class BuiltInBrightness {
 public:
  static constexpr std::string_view getSymbol = "DisplayServicesGetBrightness";
  static constexpr std::string_view setSymbol = "DisplayServicesSetBrightness";

  struct Reading {
    int32_t status = 0;
    float level = 0;
  };

  virtual ~BuiltInBrightness() = default;

  // Whether the service's library offers the entry point named `symbol`
  // (`getSymbol` or `setSymbol`).
  virtual bool loaded(std::string_view symbol) const = 0;
  virtual Reading get(uint32_t display) const = 0;
  virtual int32_t set(uint32_t display, float level) = 0;

  // The service of this process's Mac: the simulated Mac of $HOME.
  static BuiltInBrightness& system();
};

}  // namespace tw::platform
