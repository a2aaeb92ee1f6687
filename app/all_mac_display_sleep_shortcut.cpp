#include "app/all_mac_display_sleep_shortcut.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "bundle/app_build_scope.hpp"

namespace tw {

bool AllMacDisplaySleepShortcut::allowed(const AppBundle& bundle, const std::vector<std::string>& arguments) {
  const auto given = [&](const char* option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (given("--render") || given("--inspect")) return false;
  std::error_code error;
  const bool hasHelper = std::filesystem::exists(AppBuildScope::helperURL(bundle), error);
  return AppBuildScope::isController(bundle.identifier(), bundle.text("CFBundleExecutable"),
                                     bundle.text("QuorvaneBuildConfiguration"),
                                     bundle.text("QuorvaneBuildVariant").value_or(""), hasHelper);
}

}  // namespace tw
