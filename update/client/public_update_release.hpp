#pragma once

#include <QUrl>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/services/host.hpp"
#include "remote/protocol/remote_error.hpp"
#include "update/client/public_update_error.hpp"

namespace tw {

// Why a release document gave no record: the strict reader's refusal of the
// document itself, or a rule of the record broken (response).
using PublicUpdateReleaseFailure = std::variant<PublicUpdateError, RemoteError>;

// A system version as three numbers: major, minor, patch.
using SystemVersion = std::array<int64_t, 3>;

// The public build the release service publishes, checked before anything
// acts on it. The archive's address is never the service's choice: it is
// derived from the published SHA-256.
struct PublicUpdateRelease {
  static constexpr int64_t maximumSize = 26'214'400;
  static constexpr size_t documentMaximum = 16'384;
  static constexpr std::string_view hostArchitecture = "arm64";

  std::string version;
  int64_t build = 0;
  std::string architecture;
  std::string minimumSystemVersion;
  int64_t size = 0;
  QUrl url;
  std::string sha256;
  std::string sha512;

  // The release service's origin, the build's setting TW_RELEASE_ORIGIN:
  // "https://" and a host.
  static std::string origin();

  // The record of one release document {"schema":1,"release":{…}} of at most
  // 16,384 bytes with exactly the members of the record.
  static Expected<PublicUpdateRelease, PublicUpdateReleaseFailure> fromData(std::string_view data);

  // The numbers of a version text of at most 32 bytes whose count of
  // dot-separated pieces is one of `counts`, each decimal without a leading
  // zero and at most 2,147,483,647; anything else is response.
  static Expected<std::vector<int64_t>, PublicUpdateError> components(std::string_view text,
                                                                      std::initializer_list<size_t> counts);

  // The running system's version; one that cannot be read counts as 0.0.0,
  // on which no release is supported.
  static SystemVersion runningSystemVersion(const platform::Host& host = platform::Host::system());

  // Whether a Mac of that system and architecture can run the release.
  Expected<bool, PublicUpdateError> supports(SystemVersion os, std::string_view architecture = hostArchitecture) const;
  Expected<bool, PublicUpdateError> supports() const { return supports(runningSystemVersion()); }

  // The SHA-512 as the stage request carries it: standard padded base64 of
  // the 64 bytes.
  std::string sha512Base64() const;

  friend bool operator==(const PublicUpdateRelease&, const PublicUpdateRelease&) = default;
};

}  // namespace tw
