#include "lab/routing_lab.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "bundle/app_bundle.hpp"
#include "lab/routing_fixture.hpp"
#include "lab/routing_probe.hpp"
#include "lab/routing_window_positions.hpp"
#include "platform/mac/displays/screen_display_number.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "routing/native/routing_native_system.hpp"

namespace tw::RoutingLab {

namespace {

using Arguments = std::vector<std::string>;

constexpr const char* kLabNotTrusted = "시스템 설정의 기기 제어 및 데이터 접근에서 Tarnwick를 허용해 주세요.";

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

int runStatus(const std::optional<std::string>& statusFile) {
  const RoutingNativePermissions permissions = RoutingNativeSystem::permissions();
  const nlohmann::json status = {{"accessibility", permissions.accessibility},
                                 {"displays", nativeDisplays()},
                                 {"listen", permissions.listen},
                                 {"post", permissions.post}};
  // Best effort: the status is printed whether or not the file was written.
  if (statusFile) (void)platform::writeFileAtomically(*statusFile, status.dump(), 0644);
  output(status);
  return 0;
}

// Only Accessibility is asked for; the input preflights are read as they are.
int runAccess() {
  platform::Permissions& grants = platform::Permissions::system();
  const std::string bundleID = ownBundleID();
  const bool trusted = grants.accessibilityTrusted(bundleID, /*prompt=*/true);
  const RoutingNativePermissions permissions = RoutingNativeSystem::permissions(grants, bundleID);
  output({{"accessibility", trusted}, {"listen", permissions.listen}, {"post", permissions.post}});
  return 0;
}

int runFixture(const Arguments& arguments, const std::string& statePath) {
  static LabArgumentVector argv(arguments);
  return RoutingFixture::run(argv.count, argv.pointers.data(), statePath);
}

int failWith(const std::string& message) {
  output({{"error", message}});
  return 1;
}

// The steps both probe modes share: the Accessibility trust (checked before
// the configuration is read), the configuration and the probe, which
// validates the displays, binds to the fixture and makes the report file.
Expected<std::unique_ptr<RoutingProbe>> makeProbe(const std::string& configurationPath) {
  if (!platform::Permissions::system().accessibilityTrusted(ownBundleID(), /*prompt=*/false)) {
    return Unexpected(std::string(kLabNotTrusted));
  }
  const auto text = platform::readFileContents(configurationPath);
  if (!text) return Unexpected(text.error());
  auto config = json::decode<RoutingProbeConfig>(*text);
  if (!config) return Unexpected(config.error());
  auto probe = RoutingProbe::make(std::move(*config));
  if (!probe) return Unexpected(probe.error().message);
  return std::move(*probe);
}

int runWindowTest(const std::string& configurationPath) {
  auto probe = makeProbe(configurationPath);
  if (!probe) return failWith(probe.error());
  const RoutingWindowPositionResult result = (*probe)->testWindowPositions();
  const bool saved = (*probe)->reporter().flush();
  nlohmann::json printed = result.toJson();
  printed["reportSaved"] = saved;
  printed["ok"] = result.ok && saved;
  output(printed);
  return result.ok && saved ? 0 : 1;
}

int runProbe(const Arguments& arguments, const std::string& configurationPath) {
  static LabArgumentVector argv(arguments);
  QCoreApplication application(argv.count, argv.pointers.data());
  auto made = makeProbe(configurationPath);
  if (!made) return failWith(made.error());
  RoutingProbe& probe = **made;
  if (auto started = probe.start(); !started) return failWith(started.error().message);
  (void)application.exec();
  probe.stop("runloop-ended", /*emergency=*/true);
  const bool saved = probe.reporter().flush();
  return saved && !probe.failed() ? 0 : 1;
}

int run(const Arguments& arguments, const ModeChoice& choice) {
  switch (choice.mode) {
    case Mode::status:
      return runStatus(choice.path);
    case Mode::access:
      return runAccess();
    case Mode::fixture:
      return runFixture(arguments, *choice.path);
    case Mode::windowTest:
      return runWindowTest(*choice.path);
    case Mode::probe:
      return runProbe(arguments, *choice.path);
  }
  return 1;
}

}  // namespace

std::optional<ModeChoice> chooseMode(const Arguments& arguments) {
  if (contains(arguments, "--routing-status") || contains(arguments, "--routing-status-file")) {
    return ModeChoice{Mode::status, pathAfter(arguments, "--routing-status-file")};
  }
  if (contains(arguments, "--routing-request-access")) return ModeChoice{Mode::access, std::nullopt};
  const std::pair<const char*, Mode> withPath[] = {
      {"--routing-fixture", Mode::fixture},
      {"--routing-window-test", Mode::windowTest},
      {"--routing-probe", Mode::probe},
  };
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
  // A message may carry a path from the command line that is no UTF-8; it
  // is printed with replacement characters rather than ending the process.
  std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  std::cout.flush();
}

void handle(const Arguments& arguments) {
  const auto choice = chooseMode(arguments);
  if (!choice) return;
  const int status = run(arguments, *choice);
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace tw::RoutingLab
