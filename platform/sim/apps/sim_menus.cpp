#include "platform/sim/apps/sim_menus.hpp"

#include <QObject>
#include <QTimer>
#include <algorithm>

#include "platform/mac/apps/alert.hpp"
#include "platform/mac/apps/presented_panel.hpp"
#include "platform/sim/apps/sim_alerts.hpp"

namespace tw::platform::sim {

namespace {

// A window's menu commands as a panel whose buttons are the commands: a
// press chooses one and leaves the menu in place.
class MenuPanel final : public AnswerablePanel {
 public:
  MenuPanel(std::string window, std::function<std::vector<MenuCommand>()> commands)
      : window_(std::move(window)), commands_(std::move(commands)) {}

  PanelControls controls() const override {
    PanelControls controls;
    controls.message = window_;
    for (const auto& command : commands_()) controls.buttons.push_back({command.title, command.enabled});
    return controls;
  }

  Expected<bool, std::string> answer(const AlertAnswer& answer) override {
    if (!answer.fields.empty() || !answer.switches.empty()) {
      return Unexpected{std::string("a menu has no fields or switches")};
    }
    const auto commands = commands_();
    std::vector<std::string> titles;
    for (const auto& command : commands) titles.push_back(command.title);
    const auto place = findLabelled(titles, answer.button, "menu command");
    if (!place) return Unexpected{place.error()};
    const MenuCommand& chosen = commands[*place];
    if (!chosen.enabled) return Unexpected{"menu command \"" + answer.button + "\" is disabled"};
    // From the loop, as a menu item's action runs once its menu has closed.
    if (chosen.chosen) QTimer::singleShot(0, &context_, chosen.chosen);
    return false;
  }

 private:
  std::string window_;
  std::function<std::vector<MenuCommand>()> commands_;
  QObject context_;
};

class SimPresentedMenu final : public PresentedMenu {
 public:
  SimPresentedMenu(std::string window, std::function<std::vector<MenuCommand>()> commands)
      : panel_(std::move(window), std::move(commands)) {}

  Expected<void, std::string> open(const SimHome& home) {
    auto presented = presentSimPanel(home, panel_, "menu", {});
    if (!presented) return Unexpected{presented.error()};
    presented_ = std::move(*presented);
    return {};
  }

  const std::string& id() const override { return presented_->id(); }

 private:
  MenuPanel panel_;  // outlives the record that offers it
  std::unique_ptr<PresentedPanel> presented_;
};

}  // namespace

Expected<std::unique_ptr<PresentedMenu>, std::string> presentSimMenu(
    const SimHome& home, std::string window, std::function<std::vector<MenuCommand>()> commands) {
  auto menu = std::make_unique<SimPresentedMenu>(std::move(window), std::move(commands));
  if (auto opened = menu->open(home); !opened) return Unexpected{opened.error()};
  return std::unique_ptr<PresentedMenu>(std::move(menu));
}

Expected<std::vector<json::Json>> openMenus(const SimHome& home) { return openPanelsOfKind(home, "menu"); }

Expected<void, std::string> chooseSimMenu(const SimHome& home, const std::string& id, const std::string& title) {
  auto menus = openMenus(home);
  if (!menus) return Unexpected{menus.error()};
  const bool open = std::any_of(menus->begin(), menus->end(),
                                [&](const json::Json& menu) { return menu.value("id", "") == id; });
  if (!open) return Unexpected{"no menu " + id};
  AlertAnswer answer;
  answer.button = title;
  auto answered = answerSimAlert(home, id, answer);
  if (!answered) return Unexpected{answered.error()};
  return {};
}

}  // namespace tw::platform::sim

namespace tw::platform {

Expected<std::unique_ptr<PresentedMenu>, std::string> PresentedMenu::present(
    std::string window, std::function<std::vector<MenuCommand>()> commands) {
  const auto home = sim::SimHome::ofThisProcess();
  if (!home || !home->folderExists()) return Unexpected{std::string("no simulated Mac to offer it on")};
  return sim::presentSimMenu(*home, std::move(window), std::move(commands));
}

}  // namespace tw::platform
