#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// One end of a cross-Mac link as the library takes it: a device, one of its
// displays, the display's edge ("top", "bottom", "left", "right") and the
// position along that edge from 0 to 1.
struct UniversalControlEnd {
  std::string device;
  std::string display;
  std::string edge;
  double offset = 0;

  friend bool operator==(const UniversalControlEnd&, const UniversalControlEnd&) = default;
};
using UniversalControlLink = std::vector<UniversalControlEnd>;

// The platform's Universal Control library: it turns the stored configuration
// and a list of links into a new configuration. Here the simulated Mac plays
// it: it keeps every node of the old configuration but its head, and writes a
// new head node holding one 8-value record per link, positions in 65535ths
// rounded halves away from zero. A link whose two edges do not face each
// other cannot be encoded and is refused, never turned into another link.
class UniversalControl {
 public:
  // Why the library could not be used at all.
  enum class Failure {
    libraryMissing,     // the library cannot be opened
    symbolMissing,      // one of its symbols is not there
    typeWithoutCoding,  // its types cannot be encoded or decoded
    valueSize,          // its configuration value is not the size the call expects
  };
  struct Error {
    std::optional<Failure> failure;  // none: a coding error, told by `message`
    std::string message;
  };

  // Whether the library, its symbols and the coding of its types are there;
  // none when they are.
  static std::optional<Failure> availability();

  // The configuration `blob` (a property list) with its links replaced.
  // Faults: "api:universalControl.replacing" with "error" "valueSize" or any
  // other name (a coding error), or "value" (the blob answered).
  static Expected<std::string, Error> replacing(std::string_view blob, const std::vector<UniversalControlLink>& links);
};

}  // namespace tw::platform
