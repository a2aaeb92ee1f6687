#pragma once

#include "base/canonical_text.hpp"
#include "contracts/display_mode_option.hpp"

namespace tw {

// One stop of the shared text-size slider: a mode for every shared display,
// all of nearly one physical size. Built in memory only.
struct DisplaySharedSizeStep {
  double targetMMPerPoint = 0;
  CanonicalTextMap<DisplayModeOption> modesByScreenID;
  // How far the step's displays lie apart, in percent; 0 when they agree exactly.
  double maximumMismatchPercent = 0;

  friend bool operator==(const DisplaySharedSizeStep& a, const DisplaySharedSizeStep& b) {
    return a.targetMMPerPoint == b.targetMMPerPoint && canonicallyEqual(a.modesByScreenID, b.modesByScreenID) &&
           a.maximumMismatchPercent == b.maximumMismatchPercent;
  }
};

}  // namespace tw
