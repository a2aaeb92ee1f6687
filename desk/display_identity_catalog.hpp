#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonical_text.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "model/screen.hpp"

namespace tw {

// The identifier a screen carries while its monitor is not identified:
// "unregistered:" device ":" uuid.
std::string temporaryKey(const Screen& screen);

// Whether an identifier is a temporary key rather than a monitor's identifier.
bool isTemporaryKey(std::string_view physicalID);

// Which physical monitor identifiers each screen key has shown with a
// verified identity, so that a monitor that comes back unidentified on the
// same key is recognised, and so that a person's confirmation that two
// displays are one monitor is kept.
//
// Entries are only ever added. A key that has shown two identifiers no longer
// resolves anything, so one stale or ambiguous entry turns recognition off for
// that key for good; nothing here takes an entry away again.
struct DisplayIdentityCatalog {
  CanonicalTextMap<CanonicalTextSet> physicalIDsByDisplay;  // screen key to identifiers

  // Adds the identifier of every screen whose identity is verified and real.
  void remember(const std::vector<Screen>& screens);

  // The identifier under which the screen is known: for an unidentified
  // screen the one identifier its screen key has shown, when there is exactly
  // one; otherwise its own.
  std::string physicalID(const Screen& screen) const;

  // The screen under its known identifier, marked verified when the catalog
  // supplied that identifier.
  Screen identifying(const Screen& screen) const;

  // The one identifier known for the screen key spelled inside a temporary
  // key ("unregistered:" device ":" uuid), or none.
  std::optional<std::string> physicalIDForTemporaryKey(std::string_view key) const;

  // This catalog with the confirmed pairing of a disconnected display and
  // another display recorded under both screen keys; the receiver stays as
  // it is. Fails when the displays cannot be one monitor.
  Expected<DisplayIdentityCatalog, QuorvaneError> pairing(const Screen& old, const Screen& current,
                                                          bool allowOffline) const;

  // The displays of `among` that may be paired with `screen`, ordered by Mac
  // name and then screen key.
  static std::vector<Screen> pairingCandidates(const Screen& screen, const std::vector<Screen>& among,
                                               bool allowOffline);

  friend bool operator==(const DisplayIdentityCatalog& a, const DisplayIdentityCatalog& b);

  static DisplayIdentityCatalog fromJson(const json::Json& j);
  json::Json toJson() const;

 private:
  // The one identifier under a screen key, or none when it has none or several.
  std::optional<std::string> soleIdentifier(std::string_view screenKey) const;
};

}  // namespace tw
