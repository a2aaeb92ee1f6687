#pragma once

#include <string>

namespace tw {

// Why a display listing could not be read or a rotation could not be planned;
// the message is shown to the user as it is.
struct ScreenRotatorCoreError {
  std::string message;

  friend bool operator==(const ScreenRotatorCoreError&, const ScreenRotatorCoreError&) = default;
};

}  // namespace tw
