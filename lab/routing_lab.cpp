#include "lab/routing_lab.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bundle/app_bundle.hpp"
#include "lab/routing_fixture.hpp"
#include "platform/atomic_write.hpp"
#include "platform/permissions.hpp"
#include "platform/screen_display_number.hpp"
#include "routing/native/routing_native_system.hpp"

namespace tw::RoutingLab {

namespace {

using Arguments = std::vector<std::string>;

// The element after the first `option`, when the option occurs and is not last.
std::optional<std::string> pathAfter(const Arguments& arguments, const std::string& option) {
  const auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
  return *std::next(found);
}

bool contains(const Arguments& arguments, const std::string& option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::string ownBundleID() { return AppBundle::main().identifier().value_or(std::string()); }

[[noreturn]] void exitWith(int status) {
  std::fflush(stdout);
  std::exit(status);
}

// The argument list as the GUI application takes it; it lives until the
// process ends, as the application wants.
struct LabArgumentVector {
  explicit LabArgumentVector(const Arguments& arguments) : storage(arguments) {
    if (storage.empty()) storage.push_back("app");
    for (auto& argument : storage) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    count = static_cast<int>(storage.size());
  }
  Arguments storage;
  std::vector<char*> pointers;
  int count = 0;
};

[[noreturn]] void runStatus(const std::optional<std::string>& statusFile) {
  const RoutingNativePermissions permissions = RoutingNativeSystem::permissions();
  const nlohmann::json status = {{"accessibility", permissions.accessibility},
                                 {"displays", nativeDisplays()},
                                 {"listen", permissions.listen},
                                 {"post", permissions.post}};
  // Best effort: the status is printed whether or not the file was written.
  if (statusFile) (void)platform::writeFileAtomically(*statusFile, status.dump(), 0644);
  output(status);
  exitWith(0);
}

// Only Accessibility is asked for; the input preflights are read as they are.
[[noreturn]] void runAccess() {
  platform::Permissions& grants = platform::Permissions::system();
  const std::string bundleID = ownBundleID();
  const bool trusted = grants.accessibilityTrusted(bundleID, /*prompt=*/true);
  const RoutingNativePermissions permissions = RoutingNativeSystem::permissions(grants, bundleID);
  output({{"accessibility", trusted}, {"listen", permissions.listen}, {"post", permissions.post}});
  exitWith(0);
}

[[noreturn]] void runFixture(const Arguments& arguments, const std::string& statePath) {
  static LabArgumentVector argv(arguments);
  exitWith(RoutingFixture::run(argv.count, argv.pointers.data(), statePath));
}

}  // namespace

std::optional<ModeChoice> chooseMode(const Arguments& arguments) {
  if (contains(arguments, "--routing-status") || contains(arguments, "--routing-status-file")) {
    return ModeChoice{Mode::status, pathAfter(arguments, "--routing-status-file")};
  }
  if (contains(arguments, "--routing-request-access")) return ModeChoice{Mode::access, std::nullopt};
  const std::pair<const char*, Mode> withPath[] = {
      {"--routing-fixture", Mode::fixture}, {"--routing-window-test", Mode::windowTest}, {"--routing-probe", Mode::probe}};
  for (const auto& [option, mode] : withPath) {
    if (auto path = pathAfter(arguments, option)) return ModeChoice{mode, std::move(path)};
  }
  return std::nullopt;
}

nlohmann::json nativeDisplays(const platform::Displays& displays) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& screen : displays.screens()) {
    const auto number = platform::screenDisplayNumber(screen);
    if (!number) continue;
    const auto facts = displays.facts(*number);
    if (!facts || !facts->uuid) continue;
    entries.push_back({{"height", facts->bounds.height},
                       {"id", *facts->uuid},
                       {"number", *number},
                       {"primary", facts->main},
                       {"width", facts->bounds.width},
                       {"x", facts->bounds.x},
                       {"y", facts->bounds.y}});
  }
  return entries;
}

nlohmann::json nativeDisplays() { return nativeDisplays(platform::Displays::system()); }

void output(const nlohmann::json& object) {
  std::cout << object.dump() << '\n';
  std::cout.flush();
}

void handle(const Arguments& arguments) {
  const auto choice = chooseMode(arguments);
  if (!choice) return;
  switch (choice->mode) {
    case Mode::status:
      runStatus(choice->path);
    case Mode::access:
      runAccess();
    case Mode::fixture:
      runFixture(arguments, *choice->path);
    case Mode::windowTest:
    case Mode::probe:
      return;
  }
}

}  // namespace tw::RoutingLab
