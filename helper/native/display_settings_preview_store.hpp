#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "helper/native/display_settings_preview.hpp"

namespace tw {

// The pending preview on disk, shared by every helper process of this user:
// the preview file, the receipt naming the last finalized preview, and the
// lock that serialises them. Only `locked` takes the lock; the lock is not
// re-entrant, so code holding it calls the other functions directly.
struct DisplaySettingsPreviewStore {
  std::filesystem::path base;  // the data directory in use

  static constexpr std::string_view fileName = "display-settings-preview.json";
  static constexpr std::string_view receiptFileName = "display-settings-last-finalized.txt";
  static constexpr std::string_view lockFileName = "display-settings-preview.lock";
  static constexpr std::string_view busyMessage = "디스플레이 설정을 변경하고 있습니다. 잠시 후 다시 시도해 주세요.";

  std::filesystem::path file() const { return base / fileName; }
  std::filesystem::path receiptFile() const { return base / receiptFileName; }

  // Runs `body` holding the exclusive lock, without waiting for it: another
  // holder fails the call at once with `busyMessage`.
  Expected<void, QuorvaneError> locked(const std::function<void()>& body) const;

  // The pending preview or none. A file that cannot be read or decoded fails
  // and stays: it may still need a revert. With `cleanFinalized`, a file left
  // behind by its own finalization is deleted and counts as none.
  Expected<std::optional<DisplaySettingsPreview>, QuorvaneError> read(bool cleanFinalized) const;
  // The receipt's whole content, or none without a receipt.
  Expected<std::optional<std::string>, QuorvaneError> finalizedToken() const;
  // Deletes the preview file when there is one.
  Expected<void, QuorvaneError> remove() const;
  Expected<void, QuorvaneError> markFinalized(const std::string& token) const;
  Expected<void, QuorvaneError> write(const DisplaySettingsPreview& preview) const;
};

}  // namespace tw
