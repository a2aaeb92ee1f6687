#pragma once

#include <string>
#include <vector>

namespace tw {

// One app shortcut the application offers without any set-up: an intent
// without parameters, one spoken phrase whose application name is the
// platform's token, a short title and a system image.
struct AppShortcut {
  std::string intent;
  std::string phrase;
  std::string shortTitle;
  std::string systemImageName;
};

// The application-name token inside a phrase.
inline constexpr const char* applicationNameToken = "${applicationName}";

struct RemoteMacAutomationShortcuts {
  static std::vector<AppShortcut> appShortcuts();
};

}  // namespace tw
