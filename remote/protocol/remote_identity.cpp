#include "remote/protocol/remote_identity.hpp"

#include "remote/protocol/remote_bytes.hpp"

namespace tw {

using platform::crypto::P256PrivateKey;

Expected<RemoteIdentity, RemoteError> RemoteIdentity::generate() {
  auto signing = P256PrivateKey::generateCompactRepresentable();
  if (!signing) return Unexpected{RemoteError(signing.error())};
  auto agreement = P256PrivateKey::generate();
  if (!agreement) return Unexpected{RemoteError(agreement.error())};
  return RemoteIdentity(std::move(*signing), std::move(*agreement));
}

Expected<RemoteIdentity, RemoteError> RemoteIdentity::fromScalars(std::span<const uint8_t> signing,
                                                                  std::span<const uint8_t> agreement) {
  auto signingKey = P256PrivateKey::fromScalar(signing);
  if (!signingKey) return Unexpected{RemoteError(signingKey.error())};
  auto agreementKey = P256PrivateKey::fromScalar(agreement);
  if (!agreementKey) return Unexpected{RemoteError(agreementKey.error())};
  return RemoteIdentity(std::move(*signingKey), std::move(*agreementKey));
}

RemoteIdentity::RemoteIdentity(P256PrivateKey signing, P256PrivateKey agreement)
    : signing_(std::move(signing)), agreement_(std::move(agreement)), id_(RemoteBytes::id(signing_.publicX963())) {}

std::string RemoteIdentity::signKey() const { return RemoteBytes::encode(signing_.publicX963()); }

std::string RemoteIdentity::boxKey() const { return RemoteBytes::encode(agreement_.publicX963()); }

}  // namespace tw
