#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/clock/clock.hpp"

namespace tw {

class DisplaySettingsModel;
class QuorvaneModel;

// Everything the display settings panel shows for one display: its names,
// the display and pairing pickers, the role picker, the text-size slider
// with its sample size and label, and which of them accept input. Built
// afresh for every redraw and never stored; every gap in the data becomes a
// label or a disabled control. The texts are already worded.
struct DisplaySettingsPresentation {
  // One entry of the role picker. `id` is "main", "extend" or "mirror:"
  // followed by the UUID of the display to mirror.
  struct Role {
    std::string id;
    std::string title;
    bool selected = false;
    bool enabled = false;
    friend bool operator==(const Role&, const Role&) = default;
  };

  // One display of a picker; `id` is its screen key (device "/" uuid).
  struct DisplayChoice {
    std::string id;
    std::string title;
    bool selected = false;
    friend bool operator==(const DisplayChoice&, const DisplayChoice&) = default;
  };

  // The texts of the empty presentation, in the user's language.
  static std::string noDisplayTitle();
  static std::string extendedTitle();
  static std::string currentSizeLabel();

  // The stored name a rename that changed nothing hands back.
  std::optional<std::string> editableDisplayName;
  std::string displayName = noDisplayTitle();
  bool hasCustomName = false;
  bool canEditName = false;
  std::vector<DisplayChoice> displayChoices;
  // Remembered displays the selected screen may be linked with.
  std::vector<DisplayChoice> pairingChoices;
  bool canPairIdentity = false;
  bool showDisplaySwitcher = false;
  std::string roleTitle = extendedTitle();
  std::vector<Role> roles;
  double sliderValue = 0;  // a stop index
  double sliderMaximum = 0;
  bool sliderEnabled = false;
  double sampleFontSize = 13.0;
  std::string sizeLabel = currentSizeLabel();
  bool individual = false;  // sized separately
  bool individualEnabled = true;
  bool available = false;  // the selected display's settings are known
  bool loading = false;
  bool canChange = true;
  // Why editing is held back.
  std::optional<std::string> restriction;
  // Whole seconds left to confirm a preview; 0 once its time is up.
  std::optional<int64_t> pendingSeconds;

  friend bool operator==(const DisplaySettingsPresentation&, const DisplaySettingsPresentation&) = default;
};

// The presentation for a display: the one with screen key `id` (the central
// model's selection, as the panel passes it), read from the settings model
// and the central model `model` (nullptr once it is gone: names then come
// from the inventories and nothing can be linked). Reads and never writes;
// `clock` gives the now that the preview's seconds count from.
DisplaySettingsPresentation presentation(const DisplaySettingsModel& settings, QuorvaneModel* model,
                                         const std::optional<std::string>& id,
                                         const platform::Clock& clock = platform::Clock::system());

}  // namespace tw
