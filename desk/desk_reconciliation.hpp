#pragma once

#include <string>
#include <string_view>

namespace tw {

// Shared display-settings edits made safe to replay on another Mac.
struct DeskReconciliation {
  // The feature label of desk edits that carry shared display settings.
  static constexpr std::string_view capability = "shared-settings-v2";

  // The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
  static std::string digest(std::string_view bytes);
};

}  // namespace tw
