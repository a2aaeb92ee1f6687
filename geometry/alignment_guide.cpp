#include "geometry/alignment_guide.hpp"

namespace tw {

std::string rawValue(AlignmentGuide::Axis axis) {
  return axis == AlignmentGuide::Axis::vertical ? "vertical" : "horizontal";
}

std::string rawValue(AlignmentGuide::Kind kind) {
  return kind == AlignmentGuide::Kind::center ? "center" : "edge";
}

}  // namespace tw
