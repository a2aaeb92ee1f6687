#include "helper/core/live_remote_native_authority.hpp"

#include <unistd.h>

#include "remote/native/remote_native_parent.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/permits/remote_helper_admission.hpp"
#include "remote/permits/remote_helper_operation.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {
namespace {

RemoteFailure codeOf(const RemoteError& error) { return error.failure().value_or(RemoteFailure::indeterminate); }

// Holds the desk store's edit lock shared until the reply is built.
class GuardLease final : public RemoteNativeAuthority::ProfileLease {
 public:
  explicit GuardLease(RemoteProfileGuard::Lease lease) : lease_(std::move(lease)) {}

 private:
  RemoteProfileGuard::Lease lease_;
};

}  // namespace

const LiveRemoteNativeAuthority::Parent& LiveRemoteNativeAuthority::parent() const {
  if (!parent_) {
    const pid_t pid = getppid();
    parent_ = Parent{pid, RemoteNativeParent::trusted(pid)};
  }
  return *parent_;
}

bool LiveRemoteNativeAuthority::parentTrusted() const { return parent().trusted; }

Expected<void, RemoteFailure> LiveRemoteNativeAuthority::require(const RemoteHelperOperation& operation,
                                                                 const std::filesystem::path& directory,
                                                                 bool updatesAllowed) const {
  const Parent& caller = parent();
  auto admitted = RemoteHelperAdmission::require(operation, directory.string(), RemoteNativeConsole::current(),
                                                 caller.pid, caller.trusted, updatesAllowed, std::nullopt);
  if (!admitted) return Unexpected{codeOf(admitted.error())};
  return {};
}

Expected<std::unique_ptr<RemoteNativeAuthority::ProfileLease>, HelperFailure>
LiveRemoteNativeAuthority::acquireProfileGuard(const RemoteHelperOperation& operation,
                                               const std::filesystem::path& directory) const {
  if (!operation.permit.profileGuard) return Unexpected{HelperFailure(RemoteFailure::forbidden)};
  auto lease = operation.permit.profileGuard->acquire(directory.string());
  if (!lease) return Unexpected{HelperFailure(codeOf(lease.error()))};
  return std::unique_ptr<ProfileLease>(std::make_unique<GuardLease>(std::move(*lease)));
}

}  // namespace tw
