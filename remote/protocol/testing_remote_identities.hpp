#pragma once

#include <array>
#include <cstdint>

#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw::testing {

// The identities of small private scalars, whose keys and ids are known
// vectors: (5, 6) has the id "v240gNPwV1OjFzv1AL8Po07kYMgtMGcTHboEDPORjZw",
// (7, 8) "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q".
inline std::array<uint8_t, 32> smallScalar(uint8_t value) {
  std::array<uint8_t, 32> out{};
  out[31] = value;
  return out;
}

inline RemoteIdentity identityOf(uint8_t signing, uint8_t agreement) {
  return RemoteIdentity::fromScalars(smallScalar(signing), smallScalar(agreement)).value();
}

// The pin another Mac keeps of `identity`.
inline RemotePin pinOf(const RemoteIdentity& identity, RemoteCapabilitySet caps) {
  return {identity.signKey(), identity.boxKey(), std::move(caps), std::nullopt};
}

}  // namespace tw::testing
