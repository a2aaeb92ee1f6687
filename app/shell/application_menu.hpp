#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tw {

// The application's menu bar as titles: the window's menu bar shows it, and
// the application renames its first menu to its display name. A plain value.
struct ApplicationMenu {
  struct Item {
    std::string title;
    std::shared_ptr<ApplicationMenu> submenu;  // none: a plain command
  };

  std::string title;
  std::vector<Item> items;
};

}  // namespace tw
