#include "desk/layout_restore_activity.hpp"

#include <unistd.h>

#include <utility>

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/bounded_read.hpp"

namespace tw {
namespace {

constexpr char kRestoreMarkerUnopened[] = "배치 복구 상태를 열지 못했습니다.";
constexpr char kRestoreInProgress[] = "다른 배치 복구가 진행 중입니다.";
constexpr char kRestoreMarkerUnwritten[] = "배치 복구 상태를 기록하지 못했습니다.";

constexpr size_t kRestoreIdLength = 36;

}  // namespace

Expected<LayoutRestoreActivity, QuorvaneError> LayoutRestoreActivity::start(const std::filesystem::path& directory) {
  auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
  if (!id) return Unexpected{QuorvaneError(id.error())};
  if (auto made = platform::makeDirectories(directory.string()); !made) {
    return Unexpected{QuorvaneError(made.error())};
  }

  // The lock file is opened without following a symbolic link and trusted
  // only as this user's own single-link regular file: every restore truncates
  // and rewrites it, which must never reach another file.
  auto lock = platform::LockFile::acquire((directory / kFileName).string(), platform::LockMode::exclusive,
                                          platform::LockWait::tryOnce);
  if (!lock) {
    const auto kind = lock.error().kind;
    const bool opened = kind == platform::LockError::Kind::busy || kind == platform::LockError::Kind::lock;
    return Unexpected{QuorvaneError(opened ? kRestoreInProgress : kRestoreMarkerUnopened)};
  }

  // A failure here closes the file, which gives the lock back.
  if (::ftruncate(lock->fd(), 0) != 0 || ::write(lock->fd(), id->data(), id->size()) != static_cast<ssize_t>(id->size())) {
    return Unexpected{QuorvaneError(kRestoreMarkerUnwritten)};
  }
  return LayoutRestoreActivity(std::move(*id), std::move(*lock));
}

LayoutRestoreActivity::LayoutRestoreActivity(LayoutRestoreActivity&& other) noexcept
    : id_(std::move(other.id_)), lock_(std::exchange(other.lock_, std::nullopt)) {}

LayoutRestoreActivity& LayoutRestoreActivity::operator=(LayoutRestoreActivity&& other) noexcept {
  if (this != &other) {
    finish();
    id_ = std::move(other.id_);
    lock_ = std::exchange(other.lock_, std::nullopt);
  }
  return *this;
}

void LayoutRestoreActivity::finish() {
  if (!lock_) return;
  // Errors are of no use here: closing the descriptor releases the lock
  // whatever happened to the truncation.
  (void)::ftruncate(lock_->fd(), 0);
  lock_.reset();
}

std::optional<std::string> LayoutRestoreActivity::current(const std::filesystem::path& directory) {
  const std::string path = (directory / kFileName).string();
  auto probe = platform::LockFile::probe(path);
  if (!probe || !probe->held) return std::nullopt;
  // One byte more than an id, so that a longer file is told apart.
  auto bytes = platform::readAtMost(probe->fd.get(), kRestoreIdLength + 1, path);
  if (!bytes || bytes->size() != kRestoreIdLength || !upperCaseUuid(*bytes)) return std::nullopt;
  return *bytes;
}

}  // namespace tw
