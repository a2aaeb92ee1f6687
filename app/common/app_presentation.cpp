#include "app/common/app_presentation.hpp"

#include "bundle/app_build_scope.hpp"
#include "bundle/app_notifications.hpp"

namespace tw {
namespace {

constexpr std::string_view kBackgroundSuffix = ".background";

}  // namespace

std::string AppPresentation::name(const AppBundle& bundle) {
  if (const auto display = bundle.text("CFBundleDisplayName"); display && !display->empty() &&
                                                                 display->rfind("Quorvane", 0) != 0) {
    return *display;
  }
  return bundle.text("CFBundleName").value_or("Tarnwick");
}

const std::string& AppPresentation::name() {
  static const std::string value = name(AppBundle::main());
  return value;
}

std::string AppPresentation::quitNotification(const AppBundle& bundle) {
  return bundle.identifier().value_or(std::string(AppBuildScope::productionID)) + ".quit";
}

const std::string& AppPresentation::quitNotification() {
  static const std::string value = quitNotification(AppBundle::main());
  return value;
}

std::string AppPresentation::rootID(const AppBundle& bundle) {
  // The installation gives the agent exactly the root's identifier followed
  // by ".background", so the suffix is dropped by its length alone.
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

std::string AppPresentation::backgroundStatus(const AppBundle& bundle) {
  return backgroundID(bundle) + ".runtimeStatus";
}

std::string AppPresentation::powerPolicyChanged() { return AppNotifications::powerPolicyChanged(); }

}  // namespace tw
