#include "bundle/app_build_scope.hpp"

#include <sys/stat.h>

#include "base/shell_quoted.hpp"

namespace tw {
namespace {

constexpr std::string_view kBackgroundKey = "QuorvaneBackgroundController";
constexpr std::string_view kBackgroundEnabledKey = "QuorvaneBackgroundControllerEnabled";
constexpr std::string_view kConfigurationKey = "QuorvaneBuildConfiguration";
constexpr std::string_view kVariantKey = "QuorvaneBuildVariant";

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& path) {
  return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
}

}  // namespace

bool AppBuildScope::isBackground(const AppBundle& bundle) { return bundle.flag(std::string(kBackgroundKey)); }

bool AppBuildScope::isSettingsClient(const AppBundle& bundle) {
  return bundle.flag(std::string(kBackgroundEnabledKey)) && !isBackground(bundle);
}

std::filesystem::path AppBuildScope::rootURL(const AppBundle& bundle) {
  auto url = withoutTrailingSeparator(bundle.url);
  if (!isBackground(bundle)) return url;
  // The agent lies at <root>/Contents/Library/LoginItems/<agent>.app.
  for (int i = 0; i < 4; ++i) url = url.parent_path();
  return url;
}

std::filesystem::path AppBuildScope::helperURL(const AppBundle& bundle) {
  const auto helpers = rootURL(bundle) / "Contents" / "Helpers";
  const auto current = helpers / std::string(helperExecutable);
  if (isExecutableFile(current)) return current;
  return helpers / "QuorvaneHelper";
}

std::string AppBuildScope::remoteHelperCommand(const std::string& applications) {
  const auto current = shellQuoted(applications + "/Tarnwick.app/Contents/Helpers/" + std::string(helperExecutable));
  const auto legacy = shellQuoted(applications + "/Quorvane.app/Contents/Helpers/QuorvaneHelper");
  return "if test -x " + current + "; then tarnwick_helper=" + current + "; else tarnwick_helper=" + legacy +
         "; fi; exec \"$tarnwick_helper\"";
}

bool AppBuildScope::isController(const std::optional<std::string>& bundleID,
                                 const std::optional<std::string>& executableName,
                                 const std::optional<std::string>& configuration, const std::string& variant,
                                 bool hasHelper) {
  if (!hasHelper || !bundleID) return false;
  const std::string name = executableName.value_or("");
  if (name != "Quorvane" && name != "Tarnwick" && name != "Tarnwick Background") return false;
  if (configuration == "design-preview") return false;

  const std::string production(productionID);
  if (*bundleID == production + ".background" && configuration == "release") return true;
  if (*bundleID == production && (!configuration || configuration == "release")) return true;
  if (configuration == "debug" || configuration == "diagnostics") {
    std::string expected = production + "." + *configuration;
    if (!variant.empty()) expected += "." + variant;
    return *bundleID == expected || *bundleID == expected + ".background";
  }
  return false;
}

std::optional<std::string> AppBuildScope::policyDomain(const std::optional<std::string>& bundleID,
                                                       const std::optional<std::string>& configuration,
                                                       const std::string& variant) {
  const bool knownConfiguration =
      configuration == "release" || configuration == "debug" || configuration == "diagnostics";
  if (knownConfiguration && isController(bundleID, "Quorvane", configuration, variant, true)) {
    return std::string(productionID);
  }
  return std::nullopt;
}

platform::UserDefaults AppBuildScope::policyDefaults(const AppBundle& bundle, const SuiteMaker& makeSuite) {
  const auto domain = policyDomain(bundle.identifier(), bundle.text(std::string(kConfigurationKey)),
                                   bundle.text(std::string(kVariantKey)).value_or(""));
  return domain ? defaults(*domain, makeSuite) : standardDefaults();
}

platform::UserDefaults AppBuildScope::defaults(const std::string& domain, const SuiteMaker& makeSuite) {
  if (AppBundle::main().identifier() == domain) return standardDefaults();
  // A suite that cannot be opened leaves the process with its own defaults.
  if (auto suite = makeSuite(domain)) return *suite;
  return standardDefaults();
}

platform::UserDefaults AppBuildScope::standardDefaults() {
  const auto& main = AppBundle::main();
  std::string name = main.identifier().value_or("");
  if (name.empty()) {
    std::error_code error;
    name = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
  }
  if (auto suite = platform::UserDefaults::suite(name)) return *suite;
  // Our own executables always have a usable name; this only guards odd copies.
  return *platform::UserDefaults::suite(std::string(executable));
}

}  // namespace tw
