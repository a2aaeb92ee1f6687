#pragma once

#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/origin.hpp"
#include "model/screen.hpp"

// The check that planned native origins form an arrangement macOS can hold
// for one Mac: one origin per live display, sane sizes, no overlaps, and a
// single group of displays joined edge to edge.
namespace tw::NativeGeometry {

// Checks `origins` against `inventory`, the Mac's displays as they are now
// (only `uuid` and the size of `localFrame` are read). Edges must meet
// exactly: there is no tolerance for gaps.
Expected<void, QuorvaneError> validate(const std::vector<Origin>& origins, const std::vector<Screen>& inventory);

}  // namespace tw::NativeGeometry
