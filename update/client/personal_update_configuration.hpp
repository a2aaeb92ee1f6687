#pragma once

#include <QUrl>
#include <filesystem>
#include <string>
#include <variant>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"
#include "update/client/personal_update_error.hpp"

namespace tw {

// Why a bundle gave no configuration: a rule of the channel broken
// (PersonalUpdateError::configuration), or a resource that could not be read
// or decoded, with the reader's own message. The model treats both as no
// configuration.
using PersonalUpdateLoadFailure = std::variant<PersonalUpdateError, QuorvaneError>;

// The personal channel's configuration, the bundle resource
// "Contents/Resources/PersonalUpdates.json". Every value is fixed except the
// service's address, which exists only in this resource.
struct PersonalUpdateConfiguration {
  static constexpr char resourcePath[] = "Contents/Resources/PersonalUpdates.json";

  int64_t schema = 1;
  std::string channel = "personal";
  QUrl serviceURL;
  std::string app = "tarnwick";
  std::string platform = "darwin-arm64";
  std::string archiveRoot = "Quorvane.app";

  // Whether this build offers the personal channel: the main bundle's
  // "QuorvaneDistribution" is the text "personal" and it is not the
  // background agent.
  static bool enabled();
  static bool enabled(const AppBundle& bundle);

  // The resource of `bundle`, decoded and validated. Other members are
  // ignored; "serviceURL" is read as a URL in strict mode.
  static Expected<PersonalUpdateConfiguration, PersonalUpdateLoadFailure> load(const std::filesystem::path& bundle);

  // The channel's rules, in order; the first broken one is configuration.
  Expected<void, PersonalUpdateError> validate() const;

  friend bool operator==(const PersonalUpdateConfiguration&, const PersonalUpdateConfiguration&) = default;
};

}  // namespace tw
