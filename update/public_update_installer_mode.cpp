// The installer's two command-line modes: the self-check of the installed
// build, and the install mode of a copy started from an operation folder.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bundle/app_bundle.hpp"
#include "bundle/app_update_gate.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "update/public_update_installation.hpp"
#include "update/public_update_owned_operation.hpp"
#include "update/public_update_result_document.hpp"

namespace tw {

namespace fs = std::filesystem;
using Installing = PublicUpdateInstallation::Installing;

namespace {

constexpr std::string_view kSelfCheckArgument = "--public-update-selfcheck";
constexpr std::string_view kInstallArgument = "--install-public-update";

enum class InstallerMode { none, selfCheck, install };

// The self-check takes its argument alone; the install mode claims any line
// that names it, and then judges the line itself.
InstallerMode installerMode(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && arguments[1] == kSelfCheckArgument) return InstallerMode::selfCheck;
  if (std::find(arguments.begin(), arguments.end(), kInstallArgument) != arguments.end()) {
    return InstallerMode::install;
  }
  return InstallerMode::none;
}

// A signed 64-bit decimal number, the whole text, with an optional sign.
std::optional<int64_t> installerDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The folder an argument names, as an absolute path without "." or "..".
fs::path standardised(const fs::path& path) {
  std::error_code error;
  fs::path normal = fs::absolute(path, error).lexically_normal();
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

int selfCheck(const Installing& installing) {
  const fs::path bundle = AppBundle::main().url;
  auto checked = PublicUpdateVerification::bundle(bundle, PublicUpdateVerification::policy, installing.context);
  const auto build = checked ? PublicUpdateVerification::build(bundle, installing.context)
                             : PublicUpdateResult<int64_t>(Unexpected{checked.error()});
  if (!build) {
    std::fputs("Public update selfcheck failed.\n", stderr);
    return 1;
  }
  const std::string line = std::string(R"({"schema":1,"publicUpdates":true,"signingPolicy":")") +
                           std::string(PublicUpdateVerification::policy) + R"(","build":)" +
                           std::to_string(*build) + R"(,"controllerStarted":false})" + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

int installMode(const std::vector<std::string>& arguments, const Installing& installing) {
  if (arguments.size() != 7 || arguments[1] != kInstallArgument) return 2;
  const auto expected = installerDecimal(arguments[3]);
  const auto build = installerDecimal(arguments[4]);
  if (!expected || !build || *expected < 1 || *expected >= *build) return 2;
  return PublicUpdateInstallation::execute(standardised(arguments[2]), *expected, *build, arguments[5],
                                           arguments[6], installing);
}

}  // namespace

bool PublicUpdateInstallation::handle(const std::vector<std::string>& arguments) {
  // Every other start goes on at once, without reading anything.
  if (installerMode(arguments) == InstallerMode::none) return false;
  const auto status = run(arguments, Installing::standard());
  std::fflush(stdout);
  std::fflush(stderr);
  if (*status == 0) return true;
  std::exit(*status);
}

std::optional<int> PublicUpdateInstallation::run(const std::vector<std::string>& arguments,
                                                 const Installing& installing) {
  switch (installerMode(arguments)) {
    case InstallerMode::selfCheck:
      return selfCheck(installing);
    case InstallerMode::install:
      return installMode(arguments, installing);
    case InstallerMode::none:
      break;
  }
  return std::nullopt;
}

int PublicUpdateInstallation::execute(const fs::path& operation, int64_t expected, int64_t build,
                                      const std::string& version, const std::string& minimum,
                                      const Installing& installing) {
  const fs::path folder = standardised(base());
  if (!checkDirectory(folder, true) || !checkDirectory(operation, true)) return 1;
  // Only the folder it was started from: the installer is its "installer.app".
  if (operation.parent_path() != folder || !isOperationName(operation.filename().string()) ||
      standardised(installing.bundle) != operation / "installer.app") {
    return 1;
  }
  const auto outcome = PublicUpdateOwnedOperation::withCleanup(operation, [&]() -> PublicUpdateResult<int> {
    const auto release = PublicUpdateRelease::components(version, {3});
    const auto system = PublicUpdateRelease::components(minimum, {2, 3});
    if (!release || !system || system->front() < 1) return publicUpdateFailure(PublicUpdateError::verification);
    const bool installed = install(operation, expected, build, version, minimum, installing).hasValue();
    // Without its result the application cannot tell what happened, so
    // nobody is told that it is there.
    if (!installing.writeResult(PublicUpdateResultDocument::write(build, installed))) {
      return publicUpdateFailure(PublicUpdateError::installation);
    }
    installing.announce();
    return installed ? 0 : 1;
  });
  return outcome ? *outcome : 1;
}

Installing Installing::standard() {
  Installing installing;
  installing.pid = static_cast<int32_t>(::getpid());
  installing.bundle = AppBundle::main().url;
  installing.target = PublicUpdateInstallation::target();
  installing.gate = AppUpdateGate::directory(std::string(rootIdentifier));
  installing.clock = &platform::Clock::system();
  installing.sleep = [clock = installing.clock](platform::Clock::Nanoseconds span) {
    PublicUpdateInstallation::sleepOn(*clock, span);
  };
  installing.tools.status = [](const std::string& executable, const std::vector<std::string>& arguments,
                               double timeout) { return PublicUpdateProcess::status(executable, arguments, timeout); };
  installing.tools.matching = PublicUpdateProcess::matchingProcesses;
  installing.quit = PublicUpdateInstallation::quit;
  installing.drain = PublicUpdateInstallation::drain;
  installing.readiness = PublicUpdateInstallation::ready;
  installing.writeResult = [](std::string_view bytes) -> Expected<void> {
    return platform::writeFileAtomically(result().string(), bytes, 0600);
  };
  installing.announce = [] {
    const auto bus = platform::notificationBusFolder();
    if (!bus) return;
    const platform::DistributedCenter center(*bus);
    (void)center.post(std::string(finishedNotification));
  };
  return installing;
}

}  // namespace tw
