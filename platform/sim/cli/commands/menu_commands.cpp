#include "platform/mac/apps/alert.hpp"
#include "platform/sim/apps/sim_menus.hpp"
#include "platform/sim/cli/commands.hpp"

namespace tw::platform::sim {

namespace {

// One line for a person: the id, the window and program, then every
// command by the name `choose` takes for it.
std::string menuLine(const json::Json& record) {
  std::vector<std::string> titles;
  for (const auto& button : record.value("buttons", json::Json::array())) titles.push_back(button.value("title", ""));
  const auto names = labelNames(titles);
  std::string commands;
  for (size_t i = 0; i < names.size(); ++i) {
    commands += (i == 0 ? "\"" : ", \"") + names[i] + "\"" +
                (record["buttons"][i].value("enabled", true) ? "" : " (disabled)");
  }
  return record.value("id", "") + " menus of " + record.value("program", "") + " (pid " +
         std::to_string(record.value("pid", 0)) + "), window \"" + record.value("message", "") +
         "\": " + (commands.empty() ? "none" : commands);
}

}  // namespace

// list: the menus of every program window that offers them.
Outcome menuList(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto menus = openMenus(home);
  if (!menus) return Outcome::refused(menus.error());
  json::Json data = json::Json::array();
  std::string lines;
  for (const auto& record : *menus) {
    lines += (lines.empty() ? "" : "\n") + menuLine(record);
    json::Json commands = json::Json::array();
    for (const auto& button : record.value("buttons", json::Json::array())) commands.push_back(button);
    data.push_back({{"id", record.value("id", "")},
                    {"program", record.value("program", "")},
                    {"pid", record.value("pid", 0)},
                    {"window", record.value("message", "")},
                    {"commands", std::move(commands)}});
  }
  return Outcome::done(std::move(data), lines.empty() ? "no open menus" : lines);
}

// choose ID TITLE: chooses the command as a click on its menu item would.
Outcome menuChoose(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2) return Outcome::usage("which menu, and which command?");
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  const std::string& id = args.positional[0];
  const std::string& title = args.positional[1];
  if (auto chosen = chooseSimMenu(home, id, title); !chosen) return Outcome::refused(chosen.error());
  return Outcome::done({{"id", id}, {"command", title}}, "menu " + id + ": " + title + " chosen");
}

}  // namespace tw::platform::sim
