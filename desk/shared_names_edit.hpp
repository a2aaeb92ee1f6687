#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/canonical_text.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// A change of the shared display names, sent as the names the author started
// from and the names the author wants, so that the coordinator can merge it
// three ways into whatever its names are by then. Keys are physical monitor
// identifiers; keys and names compare under canonical equivalence.
struct SharedNamesEdit {
  using Names = CanonicalTextMap<std::string>;

  // The feature label a coordinator lists when it accepts names edits.
  static constexpr std::string_view capability = "shared-names-v1";

  static constexpr std::size_t maximumEntries = 256;
  static constexpr std::size_t maximumKeyBytes = 512;
  static constexpr std::size_t maximumNameBytes = 1024;

  Names base;
  Names desired;  // a key of `base` missing here asks for that name to go

  // The keys whose name differs between `base` and `desired`.
  CanonicalTextSet changedKeys() const;

  // Checks the limits of both maps; names are tested, never rewritten.
  Expected<void, QuorvaneError> validate() const;

  // The author's changes applied to `current`; fails, changing nothing, when
  // another Mac changed one of the same names differently meanwhile.
  Expected<Names, QuorvaneError> merging(const Names& current) const;

  friend bool operator==(const SharedNamesEdit& a, const SharedNamesEdit& b);

  static SharedNamesEdit fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
