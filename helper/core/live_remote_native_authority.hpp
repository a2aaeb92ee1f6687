#pragma once

#include <sys/types.h>

#include <optional>

#include "helper/core/remote_native_authority.hpp"

namespace tw {

// The authority a helper in its remote-operation mode runs under: the parent
// is trusted only when it is the signed background agent, the profile guard
// is the permit's own, and the admission checks the request against the
// permit and the permit against live state. Identity comes only from the
// permit and the parent process, never from arguments, environment or input.
// The parent is checked once, when first asked, and that process and its
// verdict are what every later admission of the operation is held to.
class LiveRemoteNativeAuthority final : public RemoteNativeAuthority {
 public:
  bool parentTrusted() const override;

  Expected<void, RemoteFailure> require(const RemoteHelperOperation& operation, const std::filesystem::path& directory,
                                        bool updatesAllowed) const override;

  Expected<std::unique_ptr<ProfileLease>, HelperFailure> acquireProfileGuard(
      const RemoteHelperOperation& operation, const std::filesystem::path& directory) const override;

 private:
  struct Parent {
    pid_t pid = 0;
    bool trusted = false;
  };
  const Parent& parent() const;

  mutable std::optional<Parent> parent_;
};

}  // namespace tw
