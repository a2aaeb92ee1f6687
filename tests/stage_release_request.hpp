#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/base64.hpp"
#include "platform/runtime/crypto/digest_stream.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "update/client/public_update_release.hpp"

namespace tw::testing {

// The host of the build's release origin, which the test service answers for.
inline std::string releaseHost() { return PublicUpdateRelease::origin().substr(std::string_view("https://").size()); }

// A public release of the archive `archive`: its path on the release
// service, and the stage request that names it, for `destination`.
struct StageRelease {
  std::string path;
  nlohmann::json request;
};

inline StageRelease stageRelease(const std::string& archive, const std::string& destination) {
  auto sha512 = platform::crypto::DigestStream::sha512().value();
  (void)sha512.update({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  const std::string sha256 = Hexadecimal::encode(platform::crypto::sha256(std::string_view(archive)));
  const std::string path = "/releases/direct/" + sha256 + "/Quorvane.zip";
  return {path,
          {{"schema", 1},
           {"url", PublicUpdateRelease::origin() + path},
           {"size", archive.size()},
           {"sha256", sha256},
           {"sha512", platform::crypto::base64Encode(sha512.finish().value())},
           {"archive_root", "Tarnwick.app"},
           {"destination", destination}}};
}

}  // namespace tw::testing
