#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/shortcut_settings.hpp"

namespace tw {

// The state of the shortcut store's files at one moment, so that an
// optimistic edit can prove nothing changed since a snapshot was taken.
struct ShortcutSettingsTarget {
  std::string directory;          // the store folder, normalized, links resolved
  std::optional<int32_t> device;  // none: the folder did not exist
  std::optional<uint64_t> inode;
  std::optional<std::string> record;  // the settings file's exact bytes
  // With no settings file: the bytes of the two older files, in their fixed
  // order, each none when missing. Empty when `record` is present.
  std::vector<std::optional<std::string>> legacy;

  friend bool operator==(const ShortcutSettingsTarget&, const ShortcutSettingsTarget&) = default;
};

// The effective value of every switch, with a digest of those values alone
// (no clocks or writers) and the file state they were read from.
struct ShortcutSettingsSnapshot {
  std::map<std::string, bool> values;  // all seven setting names
  std::string revision;
  ShortcutSettingsTarget target;

  // The snapshot of `settings`, read from `target`.
  static ShortcutSettingsSnapshot of(const ShortcutSettings& settings, ShortcutSettingsTarget target);

  friend bool operator==(const ShortcutSettingsSnapshot&, const ShortcutSettingsSnapshot&) = default;
};

}  // namespace tw
