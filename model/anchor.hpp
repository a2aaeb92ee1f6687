#pragma once

#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "model/frame.hpp"

namespace tw {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A point on one edge of a display: `offset` is a fraction of the edge, from
// the top for "left"/"right" and from the left for "top"/"bottom".
struct Anchor {
  std::string edge;
  double offset = 0;

  // The point this anchor names on `frame`; none for an unknown edge.
  std::optional<Point> point(const Frame& frame) const;

  friend bool operator==(const Anchor&, const Anchor&) = default;

  static Anchor fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One end of a link between displays of two Macs.
struct Endpoint {
  std::string device;
  std::string display;
  Anchor anchor;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;

  static Endpoint fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
