#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "geometry/layout_error.hpp"
#include "model/anchor.hpp"
#include "model/screen.hpp"

// Relates a physical arrangement (the frames the user placed on the canvas)
// to the native arrangement macOS would hold for the same screens, and
// converts points between the two.
namespace tw::PhysicalLayout {

struct Projection {
  // Every screen as given to `project`, connected or not, in input order;
  // each screen key occurs once.
  std::vector<Screen> physical;
  // The connected screens with their native sizes, joined into one whole.
  std::vector<Screen> native;

  // True when some native frame is not exactly its physical frame.
  bool differs() const;
  // Pointer movement needs routing of its own exactly when the two differ.
  bool needsCustomRouting() const { return differs(); }

  // The point on the physical arrangement for `point` on the native one,
  // keeping its relative place inside the screen `key`; none for an unknown
  // key or an unusable point.
  std::optional<Point> physicalPoint(Point point, const std::string& key) const;
  std::optional<Point> nativePoint(Point point, const std::string& key) const;
};

// Checks a physical arrangement (unique keys, usable sizes, no overlap,
// helperless Macs keeping their native offsets within one point) and derives
// its native arrangement. The joining's refusals pass through unchanged.
Expected<Projection, LayoutError> project(const std::vector<Screen>& screens,
                                          const std::optional<std::string>& anchorDevice);

}  // namespace tw::PhysicalLayout
