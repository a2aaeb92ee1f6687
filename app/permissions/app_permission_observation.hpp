#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions/app_permission_context.hpp"
#include "app/permissions/app_permission_facts.hpp"
#include "app/permissions/app_permission_native_status.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/login_items.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// What the permission exchanges of one process work with: its bundle, its
// notification bus and temporary folder, its clock, and the platform's
// grants, login items, running applications and Remote Login reading.
struct AppPermissionEnvironment {
  AppBundle bundle;
  std::shared_ptr<platform::DistributedCenter> center;  // posts and observes
  std::string temporaryFolder;                          // where status replies land
  const platform::Clock* clock = &platform::Clock::system();
  platform::Permissions* permissions = &platform::Permissions::system();
  platform::LoginItems* loginItems = &platform::LoginItems::system();
  std::function<std::vector<platform::RunningApplication>()> runningApplications;
  std::function<std::optional<bool>()> remoteLogin;
  std::function<void(std::chrono::nanoseconds)> sleep;  // how a request waits; empty: the thread sleeps

  // This process's own, made on the main thread.
  static AppPermissionEnvironment standard();
};

// How the settings window and the background agent learn each other's
// permissions: each reads its own grants, answers a status request posted
// under "<own identifier>.permissionStatus" with a reply file, and tells the
// other of a changed context with "<peer identifier>.permissionSetupChanged".
struct AppPermissionObservation {
  // A status request that may be answered: its token and when it was asked.
  struct Request {
    std::string token;
    double requestedAt = 0;
  };
  using Requester = std::function<Expected<std::string, QuorvaneError>(const std::string& name)>;
  using ContextSource = std::function<AppPermissionContext()>;

  static constexpr const char* otherBundleMessage = "권한 상태 응답의 앱을 확인하지 못했습니다.";

  // The bundle's own identifier, or the production identifier without one.
  static std::string ownIdentifier(const AppBundle& bundle);
  // The agent's peer is the root application; every other process's is the agent.
  static std::string peerIdentifier(const AppBundle& bundle);
  // The own status-request name.
  static std::string requested(const AppBundle& bundle = AppBundle::main());

  // This process's report about itself. Reads files: off the main thread.
  static AppPermissionNativeStatus current(const AppPermissionContext& context,
                                           const AppPermissionEnvironment& environment);
  // A status request with a canonical upper-case UUID token, asked less than
  // 2 s before `now` and not after it.
  static std::optional<Request> request(const platform::DistributedNotification& notification, double now);
  // A reply that is a status report of `expectedID`.
  static std::optional<AppPermissionNativeStatus> decode(const std::string& data, const std::string& expectedID);
  // A change notice sent by `expectedID` less than 2 s before `now`.
  static bool changed(const platform::DistributedNotification& notification, const std::string& expectedID,
                      double now);
  // Asks the running instance of `expectedID` for its status: the reply's
  // bytes unchanged, the request's error, or `otherBundleMessage`.
  static Expected<std::string, QuorvaneError> currentOwner(const std::string& expectedID, const Requester& request);
  // The same for this process's own bundle, through the runtime-diagnostics
  // request without flight data. Blocks for up to 3 s.
  static Expected<std::string, QuorvaneError> currentOwner();

  // Once per process: answers status requests and refreshes the shared
  // model on the peer's change notices, then announces this process.
  // `context` runs on the main thread.
  static void install(ContextSource context, AppPermissionEnvironment environment = AppPermissionEnvironment::standard());
  // Answers one status request: the report is made and written off the main
  // thread. False when the request is not one to answer; a failed write is
  // dropped silently.
  static bool answer(const platform::DistributedNotification& notification, const AppPermissionContext& context,
                     const AppPermissionEnvironment& environment);
  // Tells the peer that this process's context changed: only the agent and
  // a settings client do.
  static void changedContext(const AppPermissionEnvironment& environment);
  static void changedContext();

  // Gathers the facts: the own report, the peer's when it is asked and
  // runs, and Remote Login. The blocking work runs off the main thread.
  static QCoro::Task<AppPermissionFacts> collect(AppPermissionContext context, AppPermissionEnvironment environment);
};

}  // namespace tw
