#include "desk/desk_reconciliation.hpp"

#include <optional>

#include "base/number_text.hpp"
#include "contracts/shared_displays.hpp"
#include "desk/leading_piece.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {
namespace {

std::optional<std::string> modeKeyIn(const CanonicalTextMap<std::string>& modeKeys, const std::string& key) {
  const auto it = modeKeys.find(key);
  if (it == modeKeys.end()) return std::nullopt;
  return it->second;
}

// The preference keys whose own mode differs between the two preferences.
CanonicalTextSet changedModeKeys(const DisplayTextSizePreferences& base, const DisplayTextSizePreferences& desired) {
  CanonicalTextSet changed;
  for (const auto* side : {&base.individualModeKeys, &desired.individualModeKeys}) {
    for (const auto& [key, mode] : *side) {
      if (!canonicallyEqualOptional(modeKeyIn(base.individualModeKeys, key),
                                    modeKeyIn(desired.individualModeKeys, key))) {
        changed.insert(key);
      }
    }
  }
  return changed;
}

CanonicalTextSet symmetricDifference(const CanonicalTextSet& a, const CanonicalTextSet& b) {
  CanonicalTextSet out;
  for (const auto& key : a) {
    if (!b.contains(key)) out.insert(key);
  }
  for (const auto& key : b) {
    if (!a.contains(key)) out.insert(key);
  }
  return out;
}

// The shared target moves for every display that follows it: when the
// target itself changes, or when a display gives up its own mode.
bool sharedTargetAffected(const DisplayTextSizePreferences& base, const DisplayTextSizePreferences& desired) {
  if (base.targetMMPerPoint != desired.targetMMPerPoint) return true;
  for (const auto& key : base.individualDisplayIDs) {
    if (!desired.individualDisplayIDs.contains(key)) return true;
  }
  return false;
}

CanonicalTextSet macsOf(const CanonicalTextMap<DisplaySettingsChange>& roles) {
  CanonicalTextSet macs;
  for (const auto& [screenID, change] : roles) {
    if (const auto mac = leadingPiece(screenID, '/')) macs.emplace(*mac);
  }
  return macs;
}

}  // namespace

std::string DeskReconciliation::digest(std::string_view bytes) { return platform::crypto::sha256Hex(bytes); }

std::string DeskReconciliation::settingsObservation(const DisplaySettingsInventory& inventory) {
  const auto mode = inventory.currentMode();
  const std::string text = inventory.screenID + "|" + (mode ? mode->stableKey() : "missing") + "|" +
                           numberText(mode ? mode->refreshRate : 0.0) + "|" + (inventory.isMain ? "true" : "false") +
                           "|" + inventory.mirrorsDisplayUUID.value_or("");
  return digest(text);
}

CanonicalTextMap<std::string> DeskReconciliation::observations(
    const std::vector<DisplaySettingsInventory>& inventories) {
  CanonicalTextMap<std::string> out;
  for (const auto& inventory : inventories) {
    // A later display with the same key replaces the earlier one, key and all.
    out.erase(inventory.screenID);
    out.emplace(inventory.screenID, settingsObservation(inventory));
  }
  return out;
}

CanonicalTextSet DeskReconciliation::dependencies(const SharedSettingsEdit& edit,
                                                  const std::vector<DisplaySettingsInventory>& inventories) {
  const CanonicalTextSet modeKeys = changedModeKeys(edit.base, edit.desired);
  const CanonicalTextSet individuals =
      symmetricDifference(edit.base.individualDisplayIDs, edit.desired.individualDisplayIDs);
  const bool targetAffected = sharedTargetAffected(edit.base, edit.desired);
  const CanonicalTextSet roleMacs = macsOf(edit.roles);

  CanonicalTextSet out;
  for (const auto& inventory : inventories) {
    const std::string key = DisplayTextSizePlanner::preferenceKey(inventory, inventories);
    const bool followsTarget = !edit.desired.individualDisplayIDs.contains(key);
    const bool depends = modeKeys.contains(key) || individuals.contains(key) || (targetAffected && followsTarget) ||
                         roleMacs.contains(leadingPiece(inventory.screenID, '/').value_or(""));
    if (depends) out.insert(inventory.screenID);
  }
  return out;
}

Expected<DisplayTextSizePreferences, QuorvaneError> DeskReconciliation::merge(
    const DisplayTextSizePreferences& base, const DisplayTextSizePreferences& desired,
    const DisplayTextSizePreferences& current) {
  DisplayTextSizePreferences result = current;

  const auto target = merged(base.targetMMPerPoint, desired.targetMMPerPoint, current.targetMMPerPoint);
  if (!target) return Unexpected{target.error()};
  result.targetMMPerPoint = *target;

  // Membership has two values, so the author's change of it always wins and
  // an untouched membership keeps whatever it is now.
  for (const auto* side : {&base.individualDisplayIDs, &desired.individualDisplayIDs, &current.individualDisplayIDs}) {
    for (const auto& key : *side) {
      const bool inBase = base.individualDisplayIDs.contains(key);
      const bool inDesired = desired.individualDisplayIDs.contains(key);
      const bool belongs = inBase == inDesired ? current.individualDisplayIDs.contains(key) : inDesired;
      if (belongs) {
        result.individualDisplayIDs.insert(key);
      } else {
        result.individualDisplayIDs.erase(key);
      }
    }
  }

  for (const auto* side : {&base.individualModeKeys, &desired.individualModeKeys, &current.individualModeKeys}) {
    for (const auto& [key, unused] : *side) {
      const auto mode = merged(modeKeyIn(base.individualModeKeys, key), modeKeyIn(desired.individualModeKeys, key),
                               modeKeyIn(current.individualModeKeys, key), canonicallyEqualOptional);
      if (!mode) return Unexpected{mode.error()};
      if (!*mode) {
        result.individualModeKeys.erase(key);
      } else if (auto it = result.individualModeKeys.find(key); it != result.individualModeKeys.end()) {
        it->second = **mode;
      } else {
        result.individualModeKeys.emplace(key, **mode);
      }
    }
  }
  return result;
}

DisplayTextSizePreferences DeskReconciliation::adopting(const std::vector<DisplaySettingsInventory>& inventories,
                                                        const CanonicalTextSet& changed,
                                                        DisplayTextSizePreferences preferences) {
  for (const auto& inventory : inventories) {
    if (!changed.contains(inventory.screenID)) continue;
    const auto mode = inventory.currentMode();
    if (!mode) continue;
    const std::string key = DisplayTextSizePlanner::preferenceKey(inventory, inventories);
    preferences.individualModeKeys.insert_or_assign(key, mode->stableKey());
    if (!DisplayTextSizePlanner::isMirrored(inventory, inventories)) preferences.individualDisplayIDs.insert(key);
  }
  return preferences;
}

}  // namespace tw
