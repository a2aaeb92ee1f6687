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
// The host authority is not part of this build yet. Until it is, the authority
// in force is `refusing()`: it trusts no parent and admits nothing, so every
// remote operation ends in "forbidden". Any more trusting default would open
// native writes to every process that can start the helper.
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

  virtual Expected<std::unique_ptr<ProfileLease>, HelperFailure> acquireProfileGuard(
      const std::filesystem::path& directory) const = 0;

  // The authority of this build: refuses every caller.
  static const RemoteNativeAuthority& refusing();
};

}  // namespace tw
