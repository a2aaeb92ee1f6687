#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/shortcut_settings.hpp"
#include "contracts/shortcut_settings_snapshot.hpp"

namespace tw {

// The caller's last check before a write (a permit re-checked, say); when it
// fails nothing is written and its error is the operation's error.
using ShortcutSettingsAdmission = std::function<Expected<void, QuorvaneError>()>;

// The changed switches of one edit.
using ShortcutSettingsChanges = std::map<ShortcutSetting, bool>;

// This Mac's copy of the shortcut switches: "shortcut-settings.json" in one
// folder, shared by the application's processes and the helper, so every
// access runs under an advisory lock on the empty ".shortcut-settings.lock"
// beside it. Values from the two older files are taken over once, when the
// settings file is first written.
//
// The store keeps nothing in memory: every call opens, locks, reads and
// closes the files again. Calls block the calling thread on file I/O and on
// locks, which they wait for without a limit; callers on a main thread run
// them elsewhere.
class ShortcutSettingsStore {
 public:
  // The settings file as stored: the writer identity of this store, kept for
  // the file's lifetime, and the switches.
  struct Record {
    std::string writer;
    ShortcutSettings settings;

    static Record fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  explicit ShortcutSettingsStore(std::string directory) : directory_(std::move(directory)) {}

  const std::string& directory() const { return directory_; }

  // Under the shared lock: the effective switches and the state of the files.
  Expected<ShortcutSettingsSnapshot, QuorvaneError> snapshot() const;
  // Under the shared lock: fails unless the files still match `target`.
  Expected<void, QuorvaneError> requireTarget(const ShortcutSettingsTarget& target) const;
  // Under the exclusive lock, only while the files still match `target`:
  // applies `changes` to the state the target saw and returns the snapshot after.
  Expected<ShortcutSettingsSnapshot, QuorvaneError> editSnapshot(const ShortcutSettingsChanges& changes,
                                                                 const ShortcutSettingsTarget& target,
                                                                 const ShortcutSettingsAdmission& admission = {}) const;

  // Under the exclusive lock; the first of these calls writes the settings
  // file, taking over the older files' values.
  Expected<ShortcutSettings, QuorvaneError> read() const;
  Expected<ShortcutSettings, QuorvaneError> edit(const ShortcutSettingsChanges& changes,
                                                 const std::optional<std::string>& expectedRevision = std::nullopt,
                                                 const ShortcutSettingsAdmission& admission = {}) const;
  // Merges settings from another Mac; writes only when something changed.
  Expected<ShortcutSettings, QuorvaneError> merge(const ShortcutSettings& incoming) const;

  static constexpr std::string_view settingsFileName = "shortcut-settings.json";
  static constexpr std::string_view lockFileName = ".shortcut-settings.lock";
  static constexpr std::string_view legacyPowerFileName = "mac-power-shortcuts.json";
  static constexpr std::string_view legacyRotationFileName = "screen-rotation-shortcuts.json";

 private:
  std::string directory_;
};

}  // namespace tw
