#include "helper/native/display_settings_preview_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/errno_message.hpp"

namespace tw {
namespace {

Unexpected<QuorvaneError> previewStoreFailure(std::string message) { return {QuorvaneError(std::move(message))}; }

bool previewFileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Both files are private to the user from their first byte; writing them
// atomically also replaces an older file of another mode.
Expected<void, QuorvaneError> writePrivately(const std::filesystem::path& path, std::string_view bytes) {
  auto written = platform::writeFileAtomically(path.string(), bytes, 0600);
  if (!written) return previewStoreFailure(written.error());
  return {};
}

}  // namespace

Expected<void, QuorvaneError> DisplaySettingsPreviewStore::locked(const std::function<void()>& body) const {
  if (auto made = platform::makeDirectories(base.string()); !made) return previewStoreFailure(made.error());
  // The lock file only ever carries the lock: one that something wrote into
  // is not ours to trust.
  auto lock = platform::LockFile::open((base / lockFileName).string(), platform::LockContent::empty);
  if (!lock) return previewStoreFailure("디스플레이 설정 잠금을 만들 수 없습니다.");
  if (auto taken = lock->lock(platform::LockMode::exclusive, platform::LockWait::tryOnce); !taken) {
    if (taken.error().kind == platform::LockError::Kind::busy) return previewStoreFailure(std::string(busyMessage));
    return previewStoreFailure("디스플레이 설정 잠금을 만들 수 없습니다.");
  }
  body();
  return {};
}

Expected<std::optional<DisplaySettingsPreview>, QuorvaneError> DisplaySettingsPreviewStore::read(
    bool cleanFinalized) const {
  if (!previewFileExists(file())) return std::optional<DisplaySettingsPreview>();
  const auto bytes = platform::readFileContents(file().string());
  if (!bytes) return previewStoreFailure(bytes.error());
  auto preview = json::decode<DisplaySettingsPreview>(*bytes, DateForm::referenceSeconds);
  if (!preview) return previewStoreFailure(preview.error());
  if (cleanFinalized) {
    const auto receipt = finalizedToken();
    if (!receipt) return Unexpected{receipt.error()};
    if (*receipt == preview->token) {
      (void)remove();  // a stale file: failing to delete it changes nothing
      return std::optional<DisplaySettingsPreview>();
    }
  }
  return std::optional<DisplaySettingsPreview>(std::move(*preview));
}

Expected<std::optional<std::string>, QuorvaneError> DisplaySettingsPreviewStore::finalizedToken() const {
  if (!previewFileExists(receiptFile())) return std::optional<std::string>();
  auto bytes = platform::readFileContents(receiptFile().string());
  if (!bytes) return previewStoreFailure(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

Expected<void, QuorvaneError> DisplaySettingsPreviewStore::remove() const {
  if (::unlink(file().c_str()) != 0 && errno != ENOENT) {
    return previewStoreFailure(platform::errnoMessage("unlink", file().string(), errno));
  }
  return {};
}

Expected<void, QuorvaneError> DisplaySettingsPreviewStore::markFinalized(const std::string& token) const {
  return writePrivately(receiptFile(), token);
}

Expected<void, QuorvaneError> DisplaySettingsPreviewStore::write(const DisplaySettingsPreview& preview) const {
  std::string bytes;
  try {
    bytes = json::encode(preview, DateForm::referenceSeconds);
  } catch (const std::exception& e) {
    return previewStoreFailure(e.what());
  }
  return writePrivately(file(), bytes);
}

}  // namespace tw
