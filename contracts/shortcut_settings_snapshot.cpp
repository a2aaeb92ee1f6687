#include "contracts/shortcut_settings_snapshot.hpp"

#include <nlohmann/json.hpp>

#include "platform/runtime/crypto/sha256.hpp"

namespace tw {

ShortcutSettingsSnapshot ShortcutSettingsSnapshot::of(const ShortcutSettings& settings, ShortcutSettingsTarget target) {
  ShortcutSettingsSnapshot snapshot;
  // nlohmann's plain object keeps its keys in ascending order, the order the
  // digest is taken in.
  nlohmann::json sorted = nlohmann::json::object();
  for (const ShortcutSetting setting : ShortcutSettingInfo::allCases) {
    const std::string name(ShortcutSettingInfo::rawValue(setting));
    snapshot.values[name] = settings[setting];
    sorted[name] = settings[setting];
  }
  snapshot.revision = platform::crypto::sha256Hex(sorted.dump());
  snapshot.target = std::move(target);
  return snapshot;
}

}  // namespace tw
