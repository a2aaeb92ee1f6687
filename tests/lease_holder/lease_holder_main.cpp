// A controller that takes the lease and gives it up when asked to quit, for
// the tests of the controller lease between processes. It is copied into a
// bundle that makes it a controller build and runs from there.
//
//   tw_lease_holder DIRECTORY [ignore-quit]
//
// Takes the lease in DIRECTORY, marks itself as having finished launching,
// then prints "ready listed-self" or "ready not-listed-self" (whether the
// running controllers it sees include itself) and waits for the
// notification "<its bundle identifier>.quit", on which it exits with
// status 0. With "ignore-quit" it stays, and prints "quit ignored" at each
// such notification. Exit status 1 when it cannot take the lease or observe.

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "bundle/app_bundle.hpp"
#include "links/app_controller_lease.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"

using tw::AppControllerLease;

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  QCoreApplication application(argc, argv);
  const std::string bundleID = tw::AppBundle::main().identifier().value_or("");
  // Only its own kind counts, so that controllers of other tests on this
  // machine never stand in its way.
  const auto ownKind = [&] {
    std::vector<AppControllerLease::Controller> own;
    for (const auto& controller : AppControllerLease::runningControllers()) {
      if (controller.bundleID == bundleID) own.push_back(controller);
    }
    return own;
  };
  auto lease = AppControllerLease::acquire(argv[1], true, 20, ownKind);
  if (!lease) {
    std::fprintf(stderr, "%s\n", lease.error().message.c_str());
    return 1;
  }
  const auto bus = tw::platform::notificationBusFolder();
  if (!bus) return 1;
  tw::platform::DistributedCenter center(*bus);
  const bool ignoreQuit = argc > 2 && std::string(argv[2]) == "ignore-quit";
  if (!center.observe(bundleID + ".quit", [ignoreQuit](const auto&) {
        if (!ignoreQuit) return QCoreApplication::quit();
        std::printf("quit ignored\n");
        std::fflush(stdout);
      })) {
    return 1;
  }
  if (!tw::platform::Workspace::markFinishedLaunching()) return 1;

  bool listedSelf = false;
  for (const auto& controller : AppControllerLease::runningControllers()) listedSelf |= controller.pid == ::getpid();
  std::printf("ready %s\n", listedSelf ? "listed-self" : "not-listed-self");
  std::fflush(stdout);
  return application.exec();
}
