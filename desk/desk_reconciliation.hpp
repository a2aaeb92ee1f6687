#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonical_text.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "desk/shared_settings_edit.hpp"
#include "model/display_text_size_preferences.hpp"

namespace tw {

// Shared display-settings edits made safe to replay on another Mac at another
// time: what each display showed, which displays an edit relies on, and the
// three-way merge of text size preferences.
struct DeskReconciliation {
  // The feature label of desk edits that carry shared display settings.
  static constexpr std::string_view capability = "shared-settings-v2";

  static constexpr std::string_view conflictMessage =
      "다른 Mac에서 같은 설정이 변경되었습니다. 최신 상태에서 다시 선택해 주세요.";

  // The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
  static std::string digest(std::string_view bytes);

  // A digest of what one display shows now: its mode, refresh rate, whether
  // it is the main display, and which display it mirrors.
  static std::string settingsObservation(const DisplaySettingsInventory& inventory);

  // The settings observation of every display by screen key; of two displays
  // with one key, the later one's.
  static CanonicalTextMap<std::string> observations(const std::vector<DisplaySettingsInventory>& inventories);

  // The screen keys of the displays whose observation must be unchanged when
  // `edit` is carried out.
  static CanonicalTextSet dependencies(const SharedSettingsEdit& edit,
                                       const std::vector<DisplaySettingsInventory>& inventories);

  // Three-way merge of one value: the current value when the author left it
  // alone, the author's when nobody else changed it or changed it the same
  // way, and otherwise a conflict.
  template <class T, class Equal = std::equal_to<>>
  static Expected<T, QuorvaneError> merged(const T& base, const T& desired, const T& current, Equal equal = {}) {
    if (equal(desired, base)) return current;
    if (equal(current, base) || equal(current, desired)) return desired;
    return Unexpected{QuorvaneError(std::string(conflictMessage))};
  }

  // The author's change of text size preferences merged into `current`.
  // Targets compare exactly.
  static Expected<DisplayTextSizePreferences, QuorvaneError> merge(const DisplayTextSizePreferences& base,
                                                                   const DisplayTextSizePreferences& desired,
                                                                   const DisplayTextSizePreferences& current);

  // `preferences` with the current mode of every display of `changed` taken
  // in as that display's own mode.
  static DisplayTextSizePreferences adopting(const std::vector<DisplaySettingsInventory>& inventories,
                                             const CanonicalTextSet& changed, DisplayTextSizePreferences preferences);
};

}  // namespace tw
