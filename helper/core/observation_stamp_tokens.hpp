#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "helper/native/display_settings_captured.hpp"
#include "model/live_edge_region.hpp"
#include "observation/observation_token.hpp"

namespace tw {

// Everything the geometry token covers: the settings token of the same read,
// the Universal Control configuration token, the live edge regions, the
// display-activity generation and the rotation text. Equal field by field
// means equal.
struct StampGeometry {
  std::string native;
  std::string configuration;
  std::vector<LiveEdgeRegion> regions;
  std::optional<std::string> activity;
  std::string rotations;

  friend bool operator==(const StampGeometry&, const StampGeometry&) = default;
};

// The two tokens of an observation stamp, each kept with the input it was
// derived from, so that a resident helper polled again and again hashes only
// what changed. A token is a lower-case SHA-256 digest; a failing derivation
// leaves its holder as it was.
class ObservationStampTokens {
 public:
  using Token = Expected<std::string, QuorvaneError>;

  // `captures` sorted by display UUID already.
  Token settings(const std::vector<DisplaySettingsCaptured>& captures);
  Token geometry(const StampGeometry& geometry);

  // The digest of the Base64 text of the captures' compact JSON with sorted
  // keys; fails for a number JSON cannot hold.
  static Token settingsDigest(const std::vector<DisplaySettingsCaptured>& captures);
  // The digest of "native|regions|configuration|activity|rotations", the
  // regions as the sorted Base64 texts of their JSON joined with "|", a
  // missing activity as "missing". The order of the regions does not count.
  static Token geometryDigest(const StampGeometry& geometry);

 private:
  ObservationToken<std::vector<DisplaySettingsCaptured>> settings_;
  ObservationToken<StampGeometry> geometry_;
};

}  // namespace tw
