#pragma once

#include "model/screen.hpp"

// Screens coming back to the desk together after a connection change.
namespace tw::ConnectionGroupReturn {

// Whether the screen is a built-in panel: its hardware flag when it carries
// hardware; otherwise its built-in identity, or a name the system gives
// built-in panels, matched exactly.
bool builtIn(const Screen& screen);

}  // namespace tw::ConnectionGroupReturn
