#pragma once

#include "base/json_coding.hpp"

namespace tw {

// A width and height in points; also used for two-axis deltas and offsets.
struct Size {
  double width = 0;
  double height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle in points in the global display space (y grows downwards).
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width * 0.5; }
  double midY() const { return y + height * 0.5; }

  Frame offset(double dx, double dy) const { return {x + dx, y + dy, width, height}; }

  // True when the frames overlap by more than one point along both axes;
  // frames that only touch or overlap by a point or less do not intersect.
  bool intersects(const Frame& other) const;

  friend bool operator==(const Frame&, const Frame&) = default;

  static Frame fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
