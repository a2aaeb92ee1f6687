#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// One command of a window's menus, as a person sees it: its title, whether
// it can be chosen now, and what choosing it does.
struct MenuCommand {
  std::string title;
  bool enabled = true;
  std::function<void()> chosen;
};

// A window's menu commands, offered so that a person at this process's Mac
// can choose one from outside the program (`tarnwick-sim menu list|choose`
// on the simulated Mac) for as long as this object lives. A choice arrives
// on the thread that offered them, through its event loop, and runs the
// command as a click on its menu item would.
class PresentedMenu {
 public:
  // Offers the commands `commands` gives at each choice, under the window's
  // title `window`. Fails when this process has no simulated Mac or the
  // menu cannot be recorded.
  static Expected<std::unique_ptr<PresentedMenu>, std::string> present(
      std::string window, std::function<std::vector<MenuCommand>()> commands);

  virtual ~PresentedMenu() = default;
  // The identifier a choice names it by.
  virtual const std::string& id() const = 0;
};

}  // namespace tw::platform
