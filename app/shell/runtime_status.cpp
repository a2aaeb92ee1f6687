#include "app/shell/runtime_status.hpp"

#include <unistd.h>

#include <QString>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "app/shell/quorvane_delegate.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "base/text_clip.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {

namespace RuntimeStatus {
namespace {

// The lengths a text is cut to, longest first, while the reply is too large.
constexpr std::array<std::size_t, 4> kStatusTextLimits = {1024, 256, 64, 16};

// A text as the reply can carry it: invalid UTF-8 (say, a child's error
// output) would make the strict writer refuse the whole reply, so such bytes
// become replacement characters; then it is cut to `limit` when one is given.
std::string statusText(const std::string& text, std::optional<std::size_t> limit) {
  std::string valid = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
  return limit ? clipGraphemes(valid, *limit) : valid;
}

void fitStatusTexts(json::Json& value, std::optional<std::size_t> limit) {
  if (value.is_string()) {
    value = statusText(value.get_ref<const std::string&>(), limit);
  } else if (value.is_structured()) {
    for (auto& member : value) fitStatusTexts(member, limit);
  }
}

std::map<std::string, json::Json> withStatusTexts(std::map<std::string, json::Json> report,
                                                  std::optional<std::size_t> limit) {
  for (auto& [key, value] : report) fitStatusTexts(value, limit);
  return report;
}

}  // namespace

std::size_t replySize(const std::map<std::string, json::Json>& report) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [key, value] : report) document[key] = nlohmann::json(value);
  document["schema"] = 1;
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

std::map<std::string, json::Json> fitted(std::map<std::string, json::Json> report) {
  auto whole = withStatusTexts(report, std::nullopt);
  if (replySize(whole) <= RuntimeDiagnostics::maximumBytes) return whole;
  std::map<std::string, json::Json> cut;
  for (const std::size_t limit : kStatusTextLimits) {
    cut = withStatusTexts(report, limit);
    if (replySize(cut) <= RuntimeDiagnostics::maximumBytes) break;
  }
  return cut;
}

}  // namespace RuntimeStatus

namespace {

json::Json statusOptionalText(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json(nullptr);
}

std::string statusProcessRole(DelegateRole role) {
  switch (role) {
    case DelegateRole::backgroundController:
      return "background-controller";
    case DelegateRole::settingsClient:
      return "settings";
    case DelegateRole::legacyController:
      break;
  }
  return "legacy-controller";
}

json::Json statusModel(QuorvaneModel& model, double now) {
  DisplaySettingsModel& settings = model.displaySettings();
  json::Json out = json::Json::object();
  out["revision"] = model.revision;
  out["busy"] = model.busy.get();
  out["checkingConnections"] = model.checkingConnections;
  out["processingDeskRequest"] = model.processingDeskRequest;
  out["pendingDeskEdit"] = model.pendingDeskEdit.has_value();
  out["observedReliable"] = model.observedReliable;
  out["observationComplete"] = model.observationComplete;
  out["needsGeometryRefresh"] = model.needsGeometryRefresh();
  out["geometryNeedsConfirmation"] = model.observationMonitor.needsConfirmation();
  out["preservesTarget"] = model.observationMonitor.preservesTarget();
  out["physicalRebasePending"] = model.physicalRebasePending;
  out["settingsNeedsRefresh"] = settings.needsObservationRefresh();
  out["settingsBusy"] = settings.isBusy();
  out["pendingSettings"] = settings.hasPendingOperation();
  out["settingsRecovering"] = settings.isRecovering();
  out["lastFullObservationAge"] = now - model.lastFullObservation.unixSeconds();
  return out;
}

}  // namespace

std::map<std::string, json::Json> QuorvaneDelegate::runtimeStatus() const {
  const double now = platform::wallSeconds(clock());
  const MacPowerSettingsModel* page = macPowerSettings.data();
  std::map<std::string, json::Json> report;

  report["processRole"] = statusProcessRole(role());
  report["pid"] = static_cast<int64_t>(::getpid());
  report["version"] = environment_.bundle.text("CFBundleVersion").value_or("unknown");
  report["uptime"] = platform::uptimeSeconds(clock());
  int64_t visibleWindows = 0;
  int64_t settingsWindows = 0;
  if (environment_.application) {
    for (const auto& window : environment_.application->windows()) {
      if (!window.visible) continue;
      ++visibleWindows;
      if (window.isTitledMainWindow()) ++settingsWindows;
    }
  }
  report["visibleWindows"] = visibleWindows;
  report["settingsWindows"] = settingsWindows;
  report["counts"] = json::Json(diagnosticCounts);
  report["streamHealthy"] = nativeChanges().healthy();
  report["polling"] = polling;
  report["activeStampReads"] = static_cast<int64_t>(observationReads.size());
  const auto& stamps = observationSchedule.stamps;
  const auto local = stamps.find("");
  report["localGeometryKnown"] = local != stamps.end() && local->second.geometry.has_value();
  int64_t remoteUnknown = 0;
  for (const auto& [address, stamp] : stamps) {
    if (!address.empty() && !stamp.geometry) ++remoteUnknown;
  }
  report["remoteUnknownGeometryCount"] = remoteUnknown;

  if (QuorvaneModel* attached = model_.data()) {
    const LayoutObservationMonitor& monitor = attached->observationMonitor;
    const auto episode = monitor.episode();
    int64_t connected = 0;
    for (const auto& screen : attached->screens.get()) connected += screen.isConnected() ? 1 : 0;
    report["model"] = statusModel(*attached, now);
    report["displayBlankingError"] = statusOptionalText(attached->displaySleepError);
    report["geometryRefreshPending"] = attached->geometryRefreshPending;
    report["connectionMemberCount"] = monitor.topology ? static_cast<int64_t>(monitor.topology->size()) : -1;
    report["connectionOriginalCount"] = episode ? static_cast<int64_t>(episode->original.size()) : 0;
    report["connectionRestoreAttempted"] = episode && episode->attempted;
    report["canvasMemberCount"] = connected;
    report["canvasPaintMemberCount"] = static_cast<int64_t>(attached->canvasScreens().size());
    report["connectionPresentationActive"] = attached->connectionPresentationActive();
  }

  report["physicalDisplayWake"] = displayBlanking().physicalWakeDiagnostics();
  report["displayBlanking"] = {
      {"active", displayBlanking().active()},
      {"busy", displayBlanking().busy()},
      {"commandCount", displayBlanking().commandCount()},
      {"needsRecovery", displayBlanking().needsRecovery()},
      {"pendingRestores", static_cast<int64_t>(allMacDisplaySleep().restoreTargets().size())},
      {"recoveryError", statusOptionalText(displayBlanking().recoveryError())},
  };
  report["debugFlight"] = recorder().summary();
  report["monitorControls"] = monitorMenu ? monitorMenu->diagnostics() : json::Json::object();
  report["controllerServices"] = {
      {"pollTimerActive", timer && timer->isActive()},
      {"nativeObservationHealthy", nativeChanges().healthy()},
      {"settingsClient", model_ && model_->isSettingsClient},
      {"menuBarIconVisible", page ? page->menuBarIconVisible : true},
  };

  const auto lastRotation = rotationShortcuts().lastAction();
  report["rotationShortcuts"] = {
      {"registeredCount", rotationShortcuts().registeredCount()},
      {"eventCount", rotationShortcuts().eventCount()},
      {"lastAction",
       lastRotation ? json::Json(std::string(DisplayRotationShortcuts::label(*lastRotation))) : json::Json(nullptr)},
      {"arrowsEnabled", page && page->rotationShortcutEnabled},
      {"resetEnabled", page && page->resetRotationShortcutEnabled},
      {"registrationError", statusOptionalText(page ? page->rotationShortcutError.get() : std::nullopt)},
      {"operationError", statusOptionalText(page ? page->error.get() : std::nullopt)},
  };
  report["shortcutSettingsSync"] = {
      {"errors", shortcutSettingsSync ? json::Json(shortcutSettingsSync->errors) : json::Json::object()}};

  const auto events = [](const auto& shortcut) -> int64_t { return shortcut ? shortcut->eventCount() : 0; };
  const auto registered = [](const auto& shortcut) { return shortcut && shortcut->isRegistered(); };
  report["focusKey"] = {
      {"configured", page && page->dismissShortcutEnabled},       {"active", focusKeyMapping().active()},
      {"mappedServices", focusKeyMapping().mappedServiceCount()}, {"localEvents", events(localDisplaySleepShortcut)},
      {"allEvents", events(allMacDisplaySleepShortcut)},
  };

  const auto last = notificationDismiss().lastReport();
  const auto duration = notificationDismiss().lastDuration();
  report["notificationDismiss"] = {
      {"key", std::string(NotificationDismissKeyInfo::rawValue(page ? page->notificationDismissKey()
                                                                    : NotificationDismissKey::focus))},
      {"enabled", page && page->dismissShortcutEnabled},
      {"registered", registered(notificationDismissShortcut)},
      {"running", notificationDismiss().running()},
      {"events", events(notificationDismissShortcut)},
      {"registrationError", statusOptionalText(notificationShortcutError)},
      {"lastSucceeded", last ? json::Json(last->succeeded) : json::Json(nullptr)},
      {"dismissedCount", last ? json::Json(last->dismissedCount) : json::Json(nullptr)},
      {"lastDuration", duration ? json::Json(*duration) : json::Json(nullptr)},
      {"message", last ? json::Json(last->message) : json::Json(nullptr)},
  };

  report["macPower"] = {
      {"hosts", page ? static_cast<int64_t>(page->hosts->size()) : 0},
      {"busy", page && page->isBusy},
      {"localShortcutRegistered", registered(localDisplaySleepShortcut)},
      {"allShortcutRegistered", registered(allMacDisplaySleepShortcut)},
      {"statusMenuInstalled", monitorMenu && monitorMenu->isInstalled()},
  };

  return RuntimeStatus::fitted(std::move(report));
}

}  // namespace tw
