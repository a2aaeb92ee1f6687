#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tw::RemoteExternalEnrollmentProtocol {

// The exact member set of each of the four frames, in the order the frames
// list them.
inline constexpr std::array<std::string_view, 5> beginKeys{"v", "phase", "card", "caps", "sharedApproval"};
inline constexpr std::array<std::string_view, 8> challengeKeys{"v",          "phase",     "origin",       "host",
                                                               "controller", "hostNonce", "challengeExp", "sig"};
inline constexpr std::array<std::string_view, 10> requestKeys{"v",    "phase", "challengeHash", "clientNonce",
                                                              "recipientPub", "caps", "tools", "actions",
                                                              "delegateExp",  "sig"};
inline constexpr std::array<std::string_view, 6> sealedKeys{"v", "phase", "requestHash", "iv", "ciphertext", "tag"};

// The member set of the frame of `phase` ("begin", "challenge", "request" or
// "sealed"); none for any other phase.
inline std::optional<std::span<const std::string_view>> frameKeys(std::string_view phase) {
  if (phase == "begin") return beginKeys;
  if (phase == "challenge") return challengeKeys;
  if (phase == "request") return requestKeys;
  if (phase == "sealed") return sealedKeys;
  return std::nullopt;
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
