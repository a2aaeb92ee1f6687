#pragma once

namespace tw::platform {

// How an application takes part in the user interface: with a Dock icon and
// menu bar (regular), as an agent that may show windows but no Dock icon
// (accessory), or not at all (prohibited).
enum class ActivationPolicy { regular, accessory, prohibited };

}  // namespace tw::platform
