#pragma once

#include <span>
#include <string_view>

namespace tw {

// The feature labels a helper lists in its "hello" reply, in order. A
// requester tests a label by exact membership; a missing label means an
// older helper.
struct FeatureLabels {
  static constexpr std::string_view conditionalRecovery = "conditional-recovery-v2";
  static constexpr std::string_view syncHints = "sync-hints-v1";
  static constexpr std::string_view persistentReads = "persistent-reads-v1";
  static constexpr std::string_view observationStamp = "observation-stamp-v1";

  static std::span<const std::string_view> helperCapabilities();
};

}  // namespace tw
