#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw {

// Where external monitors stood while the set of connected monitors changed.
// It remembers, once, the frame at which each monitor that was not part of the
// episode's starting topology is first seen, and maps a fresh observation into
// a saved arrangement's space using the starting topology's monitors as anchors.
//
// Decoding checks only the JSON shape: the record comes back from a file that
// another process may have written, so `positions()` re-checks its invariants
// on every use and `remember` refuses to grow a broken record.
struct ConnectionExternalAnchors {
  struct Entry {
    std::string physicalID;
    Frame frame;  // when first seen, in the observed arrangement's coordinates

    friend bool operator==(const Entry&, const Entry&) = default;

    static Entry fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  static constexpr size_t kMaxEntries = 128;

  int64_t version = 1;
  std::vector<Entry> entries;  // in the order they were added

  // The entries by physical identifier, once version, count, identifiers and
  // frames have been checked.
  Expected<std::map<std::string, Frame>, QuorvaneError> positions() const;

  // Adds the connected, verified, helper-served external monitors of `screens`
  // that are outside the starting topology `original` and not yet remembered.
  // Existing entries never change; a failure leaves the record as it was.
  Expected<void, QuorvaneError> remember(const std::vector<Screen>& screens,
                                         const std::set<std::string>& original);

  // `screens` moved as one into the space of `saved`, by the shift that brings
  // the anchors (monitors of `original` with a saved frame) back to their saved
  // places. The first anchor of `sourceDevice` that is its primary display sets
  // the shift alone; otherwise every anchor must agree within one point.
  static Expected<std::vector<Screen>, QuorvaneError> inSavedSpace(
      std::vector<Screen> screens, const std::set<std::string>& original,
      const std::map<std::string, Frame>& saved, const std::optional<std::string>& sourceDevice);

  friend bool operator==(const ConnectionExternalAnchors&, const ConnectionExternalAnchors&) = default;

  static ConnectionExternalAnchors fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
