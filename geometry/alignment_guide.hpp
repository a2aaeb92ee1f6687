#pragma once

#include <string>

namespace tw {

// One line the arrangement canvas draws while screens are dragged: through the
// centre or along an edge of a screen's frame, marked when it lines up with a
// line of the other group (dragged against resting screens).
struct AlignmentGuide {
  // `vertical` is a line of constant x, `horizontal` one of constant y.
  enum class Axis { vertical, horizontal };
  enum class Kind { center, edge };

  std::string id;        // screen id "/" axis "/" line name ("center", "min", "max")
  std::string screenID;  // the screen the guide belongs to
  Axis axis = Axis::vertical;
  Kind kind = Kind::center;
  double position = 0;  // x of a vertical guide, y of a horizontal one
  double start = 0;     // where the line begins along its own direction
  double end = 0;       // where it ends
  bool matching = false;
  bool exact = false;  // lines up to within 0.01

  friend bool operator==(const AlignmentGuide&, const AlignmentGuide&) = default;
};

std::string rawValue(AlignmentGuide::Axis axis);
std::string rawValue(AlignmentGuide::Kind kind);

}  // namespace tw
