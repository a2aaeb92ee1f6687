#pragma once

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "model/frame.hpp"
#include "model/screen.hpp"

// An external monitor that the user had attached to a screen of one Mac comes
// back on a Mac without a helper: whether, and how, the helper Macs' screens
// (and the returning Mac's group) move so that it is attached again as saved.
namespace tw::ConnectionExternalReflow {

struct Reflow {
  std::vector<Screen> screens;  // the whole target, same screens and order, some frames changed
  friend bool operator==(const Reflow&, const Reflow&) = default;
};
struct Unrelated {
  friend bool operator==(const Unrelated&, const Unrelated&) = default;
};
struct Blocked {
  friend bool operator==(const Blocked&, const Blocked&) = default;
};

// `reflow` with the new target; `unrelated` when the change is not of this
// kind (the caller goes on with its other rules); `blocked` when it is, but
// cannot be restored unambiguously.
using Decision = std::variant<Reflow, Unrelated, Blocked>;

// `observed` and `target` hold the same screens (the target differing only in
// frames); `original` is the topology before the change; the maps are keyed
// by physical identifier. Unsound input is `unrelated`, never an error.
Decision evaluate(const std::vector<Screen>& observed, const std::vector<Screen>& target,
                  const std::set<std::string>& original, const std::map<std::string, Frame>& savedPositions,
                  const std::map<std::string, Screen>& savedScreens, const std::map<std::string, Frame>& episodeAnchors,
                  bool restoreKnownGroup);

}  // namespace tw::ConnectionExternalReflow
