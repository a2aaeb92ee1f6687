#pragma once

#include <vector>

#include "model/screen.hpp"

// The comparison layout memory uses to tell whether two arrangements are the
// same. It lives with the geometry because observation and geometry compare
// arrangements with it too, below the layout memory that remembers them.
namespace tw::LayoutMemory {

// Whether both lists hold the same displays (by screen key) with frames no
// more than `tolerance` points apart on each of x, y, width and height.
bool matches(const std::vector<Screen>& a, const std::vector<Screen>& b, double tolerance);

}  // namespace tw::LayoutMemory
