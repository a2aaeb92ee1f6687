#include "remote/permits/remote_native_leases.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_local_consent.hpp"

namespace tw {
namespace {

void deleteLeaseFiles(const std::vector<std::string>& files) {
  for (const std::string& file : files) ::unlink(file.c_str());
}

}  // namespace

RemoteNativeLeases::RemoteNativeLeases(std::string directory, const platform::Clock& clock)
    : directory_(std::move(directory)), clock_(clock) {}

RemoteNativeLeases::RemoteNativeLeases(std::string directory)
    : RemoteNativeLeases(std::move(directory), platform::Clock::system()) {}

std::string RemoteNativeLeases::currentGeneration(const std::string& peer) {
  std::lock_guard held(lock_);
  auto [entry, inserted] = generations_.try_emplace(peer);
  if (inserted) entry->second = platform::crypto::newUuid();
  return entry->second;
}

Expected<RemoteNativePermit, RemoteError> RemoteNativeLeases::create(
    const RemoteExecutionContext& context, const std::string& authority, const std::string& generation,
    const std::string& requestDigest, const std::optional<RemoteProfileGuard>& profileGuard) {
  // Held throughout, so that an invalidation either comes first, and this
  // issue fails, or comes after, and removes the file written here.
  std::lock_guard held(lock_);
  const RemoteError expired(RemoteFailure::expired);
  const RemoteError storage(RemoteFailure::storage);

  if (!context.consentGeneration || RemoteLocalConsent::generation(directory_) != context.consentGeneration) {
    return Unexpected{expired};
  }
  const auto current = generations_.find(context.peer);
  if (current == generations_.end() || current->second != generation) return Unexpected{expired};

  auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  if (!id) return Unexpected{RemoteError(RemoteError::Platform{id.error()})};

  const std::filesystem::path folder = std::filesystem::path(directory_) / RemoteNativePermit::leasesFolder;
  if (auto made = platform::makePrivateDirectory(folder.string()); !made) {
    return Unexpected{RemoteError(RemoteError::Platform{made.error()})};
  }
  const std::string file = (folder / *id).string();
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Unexpected{storage};

  RemoteNativePermit permit;
  permit.id = std::move(*id);
  permit.parentPID = static_cast<int32_t>(::getpid());
  permit.deadline = std::min(platform::unixSeconds(clock_) + RemoteNativePermit::window, context.expiresAt);
  if (context.sharedGrant && context.sharedGrant->expiresAt) {
    permit.deadline = std::min(permit.deadline, *context.sharedGrant->expiresAt);
  }
  permit.userID = context.scope.userID;
  permit.sessionID = context.scope.sessionID;
  permit.authority = authority;
  permit.requestDigest = requestDigest;
  permit.consoleEpoch = context.scope.epoch;
  permit.consentGeneration = context.consentGeneration;
  permit.localAuthorityID = context.localAuthorityID;
  permit.monotonicDeadline = context.monotonicDeadline;
  if (context.sharedGrant) {
    permit.authorityRecordID = context.sharedGrant->authorityRecordID;
    permit.authorityRecordDigest = context.sharedGrant->authorityRecordDigest;
  }
  permit.profileGuard = profileGuard;
  permit.publicationPlan = context.publicationPlan;
  permit.publicationAllocationToken = context.publicationAllocationToken;

  // One write, and no flush: a lease only matters while this process lives.
  const auto encoded = permit.canonical();
  ssize_t written = -1;
  if (encoded) {
    do {
      written = ::write(fd.get(), encoded->data(), encoded->size());
    } while (written < 0 && errno == EINTR);
  }
  if (!encoded || written != static_cast<ssize_t>(encoded->size())) {
    fd.reset();
    ::unlink(file.c_str());
    if (!encoded) return Unexpected{encoded.error()};
    return Unexpected{storage};
  }

  files_[permit.id] = Lease{file, context.peer};
  return permit;
}

void RemoteNativeLeases::remove(const std::string& id) {
  std::vector<std::string> selected;
  {
    std::lock_guard held(lock_);
    const auto entry = files_.find(id);
    if (entry == files_.end()) return;
    selected.push_back(entry->second.file);
    files_.erase(entry);
  }
  deleteLeaseFiles(selected);
}

void RemoteNativeLeases::invalidate(const std::optional<std::string>& peer) {
  std::vector<std::string> selected;
  {
    std::lock_guard held(lock_);
    for (auto entry = files_.begin(); entry != files_.end();) {
      if (peer && entry->second.peer != *peer) {
        ++entry;
        continue;
      }
      selected.push_back(entry->second.file);
      entry = files_.erase(entry);
    }
    if (peer) {
      generations_[*peer] = platform::crypto::newUuid();
    } else {
      generations_.clear();
    }
  }
  deleteLeaseFiles(selected);
}

}  // namespace tw
