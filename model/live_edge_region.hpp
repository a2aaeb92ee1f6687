#pragma once

#include <string>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

// An edge region of a display as the cross-Mac arrangement reports it at run
// time. Its keys are fixed by the system that writes them.
struct LiveEdgeRegion {
  struct ID {
    std::string device;
    std::string display;

    friend bool operator==(const ID&, const ID&) = default;
    static ID fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  ID id;
  std::string edge;
  std::vector<double> rect;  // x, y, width, height; readers use exactly four numbers

  friend bool operator==(const LiveEdgeRegion&, const LiveEdgeRegion&) = default;

  static LiveEdgeRegion fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
