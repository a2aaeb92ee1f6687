#include "helper/core/desk_edit_submission.hpp"

#include <filesystem>

#include "bundle/app_build_scope.hpp"
#include "desk/desk_signals.hpp"
#include "desk/desk_storage.hpp"
#include "links/process_runner.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

// The installed application, and its background agent inside it. The
// legacy bundle name is never installed by this build, so only this one can
// be there to open.
constexpr std::string_view kAgentLocation =
    "/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app";
constexpr std::string_view kApplicationLocation = "/Applications/Tarnwick.app";

}  // namespace

bool DeskEditSubmission::controllerRunning() {
  for (const auto& application : platform::Workspace::runningApplications()) {
    bool loaded = false;
    const AppBundle bundle = AppBundle::at(application.bundleURL, &loaded);
    if (!loaded || AppBuildScope::isSettingsClient(bundle)) continue;
    std::error_code error;
    const bool hasHelper = std::filesystem::exists(AppBuildScope::helperURL(bundle), error);
    const auto executableName = std::filesystem::path(application.executableURL).filename().string();
    if (AppBuildScope::isController(bundle.identifier(),
                                    executableName.empty() ? std::nullopt : std::optional(executableName),
                                    bundle.text("QuorvaneBuildConfiguration"),
                                    bundle.text("QuorvaneBuildVariant").value_or(""), hasHelper)) {
      return true;
    }
  }
  return false;
}

Expected<void, QuorvaneError> DeskEditSubmission::openController() {
  const auto program = platform::tool("/usr/bin/open");
  if (!program) return Unexpected{QuorvaneError(program.error())};
  auto target = platform::macPath(kAgentLocation);
  std::error_code error;
  if (!target || !std::filesystem::exists(*target, error)) target = platform::macPath(kApplicationLocation);
  if (!target) return Unexpected{QuorvaneError(target.error())};
  const auto opened = checkedProcess(*program, {"-g", *target}, std::nullopt, openTimeout);
  if (!opened) return Unexpected{opened.error()};
  return {};
}

Expected<DeskJob, DeskStoreError> DeskEditSubmission::submit(const DeskStorage& store, const DeskEdit& edit) {
  auto job = store.submit(edit);
  if (!job || job->state != DeskJob::pending) return job;
  if (!controllerRunning()) {
    if (auto opened = openController(); !opened) {
      (void)store.cancel(edit.id);
      return Unexpected{DeskStoreError(opened.error())};
    }
  }
  DeskSignals::post(DeskSignals::deskEdit);
  return job;
}

}  // namespace tw
