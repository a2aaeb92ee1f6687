#include "app/app_presentation.hpp"

#include "bundle/app_build_scope.hpp"

namespace tw {
namespace {

constexpr std::string_view kBackgroundSuffix = ".background";

}  // namespace

std::string AppPresentation::rootID(const AppBundle& bundle) {
  std::string identifier = bundle.identifier().value_or(std::string(AppBuildScope::productionID));
  if (AppBuildScope::isBackground(bundle)) {
    identifier.resize(identifier.size() - std::min(identifier.size(), kBackgroundSuffix.size()));
  }
  return identifier;
}

std::string AppPresentation::backgroundID(const AppBundle& bundle) {
  return rootID(bundle) + std::string(kBackgroundSuffix);
}

std::filesystem::path AppPresentation::backgroundURL(const AppBundle& bundle) {
  return AppBuildScope::rootURL(bundle) / "Contents/Library/LoginItems/Tarnwick Background.app";
}

}  // namespace tw
