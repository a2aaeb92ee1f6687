#include "helper/core/remote_native_authority.hpp"

namespace tw {
namespace {

// No parent is trusted, so nothing is admitted and no lease is taken.
class RefusingRemoteNativeAuthority final : public RemoteNativeAuthority {
 public:
  bool parentTrusted() const override { return false; }

  Expected<void, RemoteFailure> require(const RemoteHelperOperation&, const std::filesystem::path&,
                                        bool) const override {
    return Unexpected{RemoteFailure::forbidden};
  }

  Expected<std::unique_ptr<ProfileLease>, HelperFailure> acquireProfileGuard(
      const RemoteHelperOperation&, const std::filesystem::path&) const override {
    return Unexpected{HelperFailure(RemoteFailure::forbidden)};
  }
};

}  // namespace

const RemoteNativeAuthority& RemoteNativeAuthority::refusing() {
  static const RefusingRemoteNativeAuthority authority;
  return authority;
}

}  // namespace tw
