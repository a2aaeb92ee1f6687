#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tw {

namespace platform {
class Displays;
struct DisplayFacts;
}  // namespace platform

// How the helper names one of this Mac's displays to the rest of the system.
struct DisplayIdentity {
  // "builtin:" and the machine identity for a built-in panel (never its
  // serial number); "edid:" with the vendor (masked to 15 bits), model and
  // serial when the monitor has a serial number; else "unverified:" with the
  // machine identity and the display's UUID.
  static std::string physicalID(const platform::DisplayFacts& facts, const std::string& machineIdentity,
                                const std::string& displayUUID);

  // The window system's screen names by screen number: only screens whose
  // "NSScreenNumber" is an unsigned 32-bit number, each with its localized
  // name when it has one.
  static std::map<uint32_t, std::optional<std::string>> screenNames(const platform::Displays& displays);
};

}  // namespace tw
