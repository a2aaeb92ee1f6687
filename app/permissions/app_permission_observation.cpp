#include "app/permissions/app_permission_observation.hpp"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <map>

#include "app/common/app_login_item.hpp"
#include "app/permissions/app_permissions_model.hpp"
#include "app/common/app_presentation.hpp"
#include "app/permissions/app_remote_login_status.hpp"
#include "base/json_coding.hpp"
#include "base/uuid_text.hpp"
#include "bundle/app_build_scope.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"

namespace tw {

namespace {

constexpr double kPermissionRequestMaximumAge = 2.0;

// "requestedAt" of a notification when it is a finite time not after `now`
// and less than the maximum age before it.
std::optional<double> freshRequestTime(const platform::DistributedNotification& notification, double now) {
  const auto found = notification.userInfo.find("requestedAt");
  if (found == notification.userInfo.end() || !found->is_number()) return std::nullopt;
  const double requestedAt = found->get<double>();
  if (!std::isfinite(requestedAt) || requestedAt > now || now - requestedAt >= kPermissionRequestMaximumAge) {
    return std::nullopt;
  }
  return requestedAt;
}

std::optional<AppPermissionLoginStatus> permissionLoginStatus(platform::LoginItemStatus status) {
  switch (status) {
    case platform::LoginItemStatus::notRegistered:
      return AppPermissionLoginStatus::off;
    case platform::LoginItemStatus::enabled:
      return AppPermissionLoginStatus::enabled;
    case platform::LoginItemStatus::requiresApproval:
      return AppPermissionLoginStatus::approval;
    case platform::LoginItemStatus::notFound:
      break;
  }
  return AppPermissionLoginStatus::unavailable;
}

// The peer's report through the runtime-diagnostics request; none on any failure.
std::optional<AppPermissionNativeStatus> askPermissionPeer(const std::string& peer,
                                                           const AppPermissionEnvironment& environment,
                                                           const platform::DistributedCenter* poster) {
  if (!poster) return std::nullopt;
  const RuntimeDiagnostics::RequestContext context{*poster, environment.temporaryFolder,
                                                   peer + ".permissionStatus", *environment.clock, environment.sleep};
  const auto data = RuntimeDiagnostics::request(false, std::nullopt, context);
  if (!data) return std::nullopt;
  return AppPermissionObservation::decode(*data, peer);
}

// The blocking half of `collect`. `poster` belongs to the awaiting task.
AppPermissionFacts gatherPermissionFacts(const AppPermissionContext& context,
                                         const AppPermissionEnvironment& environment,
                                         const platform::DistributedCenter* poster, bool peerAnswers) {
  const auto own = AppPermissionObservation::current(context, environment);
  const auto peer = peerAnswers ? askPermissionPeer(AppPermissionObservation::peerIdentifier(environment.bundle),
                                                    environment, poster)
                                : std::nullopt;
  AppPermissionFacts facts;
  if (AppBuildScope::isBackground(environment.bundle)) {
    facts.settings = peer;
    facts.background = own;
  } else if (AppBuildScope::isSettingsClient(environment.bundle)) {
    facts.settings = own;
    facts.background = peer;
  } else {
    facts.settings = own;
    facts.background = own;
  }
  if (environment.remoteLogin) facts.remoteLogin = environment.remoteLogin();
  return facts;
}

// The center the registrations of this process observe on, once installed.
std::shared_ptr<platform::DistributedCenter>& installedPermissionCenter() {
  static std::shared_ptr<platform::DistributedCenter> center;
  return center;
}

// A copy for a worker thread: without the center, which belongs to the
// main thread and must never be released on another.
AppPermissionEnvironment workerPermissionEnvironment(AppPermissionEnvironment environment) {
  environment.center.reset();
  return environment;
}

}  // namespace

AppPermissionEnvironment AppPermissionEnvironment::standard() {
  AppPermissionEnvironment environment;
  environment.bundle = AppBundle::main();
  const auto bus = platform::notificationBusFolder();
  environment.center = std::make_shared<platform::DistributedCenter>(bus ? *bus : std::string());
  if (const auto temporary = platform::userTemporaryFolder()) environment.temporaryFolder = *temporary;
  environment.runningApplications = [] { return platform::Workspace::runningApplications(); };
  environment.remoteLogin = [] { return AppRemoteLoginStatus::read(); };
  return environment;
}

std::string AppPermissionObservation::ownIdentifier(const AppBundle& bundle) {
  return bundle.identifier().value_or(std::string(AppBuildScope::productionID));
}

std::string AppPermissionObservation::peerIdentifier(const AppBundle& bundle) {
  return AppBuildScope::isBackground(bundle) ? AppPresentation::rootID(bundle) : AppPresentation::backgroundID(bundle);
}

std::string AppPermissionObservation::requested(const AppBundle& bundle) {
  return ownIdentifier(bundle) + ".permissionStatus";
}

AppPermissionNativeStatus AppPermissionObservation::current(const AppPermissionContext& context,
                                                            const AppPermissionEnvironment& environment) {
  AppPermissionNativeStatus status;
  status.bundleID = ownIdentifier(environment.bundle);
  status.accessibility = environment.permissions->accessibilityTrusted(status.bundleID, /*prompt=*/false);
  status.inputMonitoring = environment.permissions->listenAccess(status.bundleID) == platform::ListenAccess::granted;
  status.connectionVerified = context.connectionVerified;
  if (!AppBuildScope::isBackground(environment.bundle)) {
    status.login = permissionLoginStatus(AppLoginItem::status(environment.bundle, *environment.loginItems));
  }
  return status;
}

std::optional<AppPermissionObservation::Request> AppPermissionObservation::request(
    const platform::DistributedNotification& notification, double now) {
  if (!notification.object) return std::nullopt;
  const auto canonical = upperCaseUuid(*notification.object);
  if (!canonical || *canonical != *notification.object) return std::nullopt;
  const auto requestedAt = freshRequestTime(notification, now);
  if (!requestedAt) return std::nullopt;
  return Request{*notification.object, *requestedAt};
}

std::optional<AppPermissionNativeStatus> AppPermissionObservation::decode(const std::string& data,
                                                                          const std::string& expectedID) {
  const auto parsed = json::Json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  try {
    auto status = AppPermissionNativeStatus::fromJson(parsed);
    if (status.bundleID != expectedID) return std::nullopt;
    return status;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

bool AppPermissionObservation::changed(const platform::DistributedNotification& notification,
                                       const std::string& expectedID, double now) {
  return notification.object == expectedID && freshRequestTime(notification, now).has_value();
}

Expected<std::string, QuorvaneError> AppPermissionObservation::currentOwner(const std::string& expectedID,
                                                                           const Requester& request) {
  auto data = request(expectedID + ".permissionStatus");
  if (!data) return data;
  if (!decode(*data, expectedID)) return Unexpected{QuorvaneError(otherBundleMessage)};
  return data;
}

Expected<std::string, QuorvaneError> AppPermissionObservation::currentOwner() {
  const auto environment = AppPermissionEnvironment::standard();
  return currentOwner(ownIdentifier(environment.bundle), [&](const std::string& name) {
    const RuntimeDiagnostics::RequestContext context{*environment.center, environment.temporaryFolder, name,
                                                     *environment.clock, environment.sleep};
    return RuntimeDiagnostics::request(false, name, context);
  });
}

bool AppPermissionObservation::answer(const platform::DistributedNotification& notification,
                                      const AppPermissionContext& context,
                                      const AppPermissionEnvironment& environment) {
  const auto asked = request(notification, platform::wallSeconds(*environment.clock));
  if (!asked) return false;
  // Reading the grants and writing the file may block: never on the main thread.
  (void)QtConcurrent::run([asked = *asked, context, environment = workerPermissionEnvironment(environment)] {
    std::map<std::string, json::Json> fields;
    const json::Json status = current(context, environment).toJson();
    for (const auto& [key, value] : status.items()) fields.emplace(key, value);
    (void)RuntimeDiagnostics::reply(asked.token, asked.requestedAt, fields, environment.temporaryFolder,
                                    platform::wallSeconds(*environment.clock), kPermissionRequestMaximumAge);
  });
  return true;
}

void AppPermissionObservation::install(ContextSource context, AppPermissionEnvironment environment) {
  auto& installed = installedPermissionCenter();
  if (installed || !environment.center) return;
  installed = environment.center;
  (void)installed->observe(requested(environment.bundle),
                           [context, environment](const platform::DistributedNotification& notification) {
                             if (request(notification, platform::wallSeconds(*environment.clock))) {
                               (void)answer(notification, context(), environment);
                             }
                           });
  (void)installed->observe(ownIdentifier(environment.bundle) + ".permissionSetupChanged",
                           [environment](const platform::DistributedNotification& notification) {
                             if (changed(notification, peerIdentifier(environment.bundle),
                                         platform::wallSeconds(*environment.clock))) {
                               AppPermissionsModel::shared().refresh();
                             }
                           });
  changedContext(environment);
}

void AppPermissionObservation::changedContext(const AppPermissionEnvironment& environment) {
  const AppBundle& bundle = environment.bundle;
  if (!AppBuildScope::isBackground(bundle) && !AppBuildScope::isSettingsClient(bundle)) return;
  if (!environment.center) return;
  (void)environment.center->post(peerIdentifier(bundle) + ".permissionSetupChanged", ownIdentifier(bundle),
                                 {{"requestedAt", platform::wallSeconds(*environment.clock)}});
}

void AppPermissionObservation::changedContext() {
  static const auto environment = AppPermissionEnvironment::standard();
  changedContext(environment);
}

QCoro::Task<AppPermissionFacts> AppPermissionObservation::collect(AppPermissionContext context,
                                                                  AppPermissionEnvironment environment) {
  const bool asksPeer = AppBuildScope::isBackground(environment.bundle) ||
                        AppBuildScope::isSettingsClient(environment.bundle);
  bool peerRuns = false;
  if (asksPeer && environment.runningApplications) {
    const std::string peer = peerIdentifier(environment.bundle);
    for (const auto& application : environment.runningApplications()) {
      peerRuns = peerRuns || application.bundleIdentifier == peer;
    }
  }
  auto gathering = QtConcurrent::run([context, worker = workerPermissionEnvironment(environment),
                                      poster = environment.center.get(), peerAnswers = asksPeer && peerRuns] {
    return gatherPermissionFacts(context, worker, poster, peerAnswers);
  });
  co_return co_await gathering;
}

}  // namespace tw
