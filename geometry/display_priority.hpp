#pragma once

#include "model/screen.hpp"

// The one ranking of screens used wherever displays are ranked: external
// before built-in, then measured larger panels first, then larger pixel area,
// then a text key so that the order never depends on input order.
namespace tw::DisplayPriority {

// Whether the screen is a built-in panel: its hardware flag when it carries
// hardware, otherwise whether its physical identifier has the built-in prefix.
bool builtIn(const Screen& screen);

// A strict order for stable sorts: true when `a` comes before `b`. Never
// true for a screen and itself.
bool precedes(const Screen& a, const Screen& b);

}  // namespace tw::DisplayPriority
