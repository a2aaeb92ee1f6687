#include "platform/mac/apps/presented_menu.hpp"

#include "platform/sim/apps/sim_menus.hpp"

namespace tw::platform {

Expected<std::unique_ptr<PresentedMenu>, std::string> PresentedMenu::present(
    std::string window, std::function<std::vector<MenuCommand>()> commands) {
  const auto home = sim::SimHome::ofThisProcess();
  if (!home || !home->folderExists()) return Unexpected{std::string("no simulated Mac to offer it on")};
  return sim::presentSimMenu(*home, std::move(window), std::move(commands));
}

}  // namespace tw::platform
