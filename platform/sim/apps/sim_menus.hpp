#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/apps/presented_menu.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The menu commands a program's window offers on the simulated Mac. They
// travel as a panel of kind "menu" (see sim_alerts.hpp): the window's title
// as its message and one button per command, so that a choice reaches the
// program the way an answer to its alert does, and `alert list` leaves
// them out.
Expected<std::unique_ptr<PresentedMenu>, std::string> presentSimMenu(
    const SimHome& home, std::string window, std::function<std::vector<MenuCommand>()> commands);

// The open menus of the Mac, oldest first, once those whose program has
// ended are removed.
Expected<std::vector<json::Json>> openMenus(const SimHome& home);

// Chooses the command titled `title` (named as `findLabelled` names it) of
// menu `id`; refused with a clear message for a command that is missing or
// disabled, or an id that names no menu.
Expected<void, std::string> chooseSimMenu(const SimHome& home, const std::string& id, const std::string& title);

}  // namespace tw::platform::sim
