#pragma once

#include <vector>

#include "model/screen.hpp"

// The physical arrangement of several Macs' screens on the desk.
namespace tw::PhysicalConfiguration {

// Whether two screens of one Mac are kept apart by other Macs' screens: they
// reach each other only through other Macs' screens, or another Mac's screen
// stands in the corridor between them. Saving such an arrangement needs a
// bridge between the parts of that Mac. False for two screens or fewer and
// for any screen whose frame is not finite with a positive size.
bool requiresBridge(const std::vector<Screen>& screens);

}  // namespace tw::PhysicalConfiguration
