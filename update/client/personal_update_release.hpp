#pragma once

#include <QUrl>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/expected.hpp"
#include "update/client/personal_update_configuration.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/personal_update_version.hpp"

namespace tw {

// The personal release a "check" answer offers: the build, the archive's
// size and SHA-512 (standard padded base64, kept as received), its top
// folder, the notes shown to the person, and the download address on the
// service's own origin.
struct PersonalUpdateRelease {
  static constexpr int64_t maximumSize = 2'147'483'648;
  static constexpr size_t notesMaximumUnits = 20'000;  // UTF-16 code units
  static constexpr size_t notesMaximumBytes = 65'536;
  static constexpr size_t urlMaximum = 8'192;

  PersonalUpdateVersion version;
  int64_t size = 0;
  std::string sha512;
  std::string archiveRoot;
  std::string notes;
  QUrl url;

  // The release of the "release" object of an answer; every broken rule is
  // response.
  static Expected<PersonalUpdateRelease, PersonalUpdateError> fromJson(const nlohmann::json& object,
                                                                       const PersonalUpdateConfiguration& configuration);

  // The same archive: the notes and the address, which may carry a fresh
  // query, do not count.
  bool sameArtifact(const PersonalUpdateRelease& other) const;

  friend bool operator==(const PersonalUpdateRelease&, const PersonalUpdateRelease&) = default;
};

}  // namespace tw
