#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "platform/runtime/files/lock_file.hpp"

namespace tw {

// Marks, across processes, that an automatic layout restore is under way: the
// file "layout-restore-activity" in the data directory holds the restore's id
// under an exclusive flock for as long as the activity lives. The lock belongs
// to the open file, so a holder that exits or crashes leaves a stale id that
// nobody reports. At most one activity exists per directory at a time.
class LayoutRestoreActivity {
 public:
  static constexpr std::string_view kFileName = "layout-restore-activity";

  // Creates the directory if needed, takes the lock without waiting and writes
  // a fresh upper-case UUID as the file's only content.
  static Expected<LayoutRestoreActivity, QuorvaneError> start(const std::filesystem::path& directory);

  // The id of the restore running now, or none. Never blocks, never creates
  // the file and never disturbs the holder.
  static std::optional<std::string> current(const std::filesystem::path& directory);

  LayoutRestoreActivity(LayoutRestoreActivity&& other) noexcept;
  LayoutRestoreActivity& operator=(LayoutRestoreActivity&& other) noexcept;
  LayoutRestoreActivity(const LayoutRestoreActivity&) = delete;
  LayoutRestoreActivity& operator=(const LayoutRestoreActivity&) = delete;
  ~LayoutRestoreActivity() { finish(); }

  const std::string& id() const { return id_; }
  // The descriptor holding the lock, −1 once finished.
  int descriptor() const { return lock_ ? lock_->fd() : -1; }

  // Empties the file and gives the lock back; a second call does nothing.
  void finish();

 private:
  LayoutRestoreActivity(std::string id, platform::LockFile lock) : id_(std::move(id)), lock_(std::move(lock)) {}

  std::string id_;
  std::optional<platform::LockFile> lock_;
};

}  // namespace tw
