#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/anchor.hpp"
#include "model/origin.hpp"

namespace tw {

// What a layout apply writes: per Mac with a helper, the native origin of each
// of its displays relative to its reference display (in input order), and the
// links between Macs, each [earlier display's endpoint, later one's].
struct LayoutPlan {
  std::map<std::string, std::vector<Origin>> origins;
  std::vector<std::vector<Endpoint>> links;

  friend bool operator==(const LayoutPlan&, const LayoutPlan&) = default;
};

}  // namespace tw
