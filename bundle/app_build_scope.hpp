#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/app_bundle.hpp"
#include "platform/mac/services/defaults.hpp"

namespace tw {

// What depends on which build of the application runs and where it is
// installed: the product's fixed identifiers, the role of a bundle, the root
// bundle and helper locations, the line that starts the helper on another Mac,
// the controller-build test and the shared policy domain. Constants and pure
// functions only; safe from any thread.
struct AppBuildScope {
  static constexpr std::string_view productionID = "com.vesk.Quorvane";
  static constexpr std::string_view executable = "Tarnwick";
  static constexpr std::string_view helperExecutable = "Tarnwick Helper";

  using SuiteMaker = std::function<std::optional<platform::UserDefaults>(const std::string& domain)>;

  static bool isBackground(const AppBundle& bundle);
  static bool isSettingsClient(const AppBundle& bundle);
  static std::filesystem::path rootURL(const AppBundle& bundle = AppBundle::main());
  static std::filesystem::path helperURL(const AppBundle& bundle);
  static std::string remoteHelperCommand(const std::string& applications = "/Applications");
  static bool isController(const std::optional<std::string>& bundleID, const std::optional<std::string>& executableName,
                           const std::optional<std::string>& configuration, const std::string& variant,
                           bool hasHelper);
  static std::optional<std::string> policyDomain(const std::optional<std::string>& bundleID,
                                                 const std::optional<std::string>& configuration,
                                                 const std::string& variant = "");
  static platform::UserDefaults policyDefaults(const AppBundle& bundle,
                                               const SuiteMaker& makeSuite = platform::UserDefaults::suite);
  static platform::UserDefaults defaults(const std::string& domain,
                                         const SuiteMaker& makeSuite = platform::UserDefaults::suite);

  // The process's standard user defaults: the domain of the main bundle's
  // identifier, or of the executable's name when the bundle has none.
  static platform::UserDefaults standardDefaults();
};

}  // namespace tw
