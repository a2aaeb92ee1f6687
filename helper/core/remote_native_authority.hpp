#pragma once

#include <filesystem>
#include <memory>

#include "base/expected.hpp"
#include "helper/core/helper_failure.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

struct RemoteHelperOperation;

// What the remote mode asks of the host authority before a native write: is
// the parent process one of ours, may this operation run now (console, parent,
// update gate, permit), and the profile guard that holds the desk profile
// still while it runs.
//
// The helper runs under the live authority (`LiveRemoteNativeAuthority`);
// `refusing()` trusts no parent and admits nothing, for callers that must
// never write.
class RemoteNativeAuthority {
 public:
  // Holds the desk profile still until it is destroyed.
  class ProfileLease {
   public:
    virtual ~ProfileLease() = default;
  };

  virtual ~RemoteNativeAuthority() = default;

  // Whether the process that started this helper may ask for native writes.
  virtual bool parentTrusted() const = 0;

  // Whether `operation` may run now, given the remote state folder and
  // whether the update gate lets helpers work.
  virtual Expected<void, RemoteFailure> require(const RemoteHelperOperation& operation,
                                                const std::filesystem::path& directory,
                                                bool updatesAllowed) const = 0;

  // Takes the lease of the profile guard that `operation`'s permit carries.
  virtual Expected<std::unique_ptr<ProfileLease>, HelperFailure> acquireProfileGuard(
      const RemoteHelperOperation& operation, const std::filesystem::path& directory) const = 0;

  // Refuses every caller.
  static const RemoteNativeAuthority& refusing();
};

}  // namespace tw
