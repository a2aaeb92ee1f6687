#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "links/app_controller_lease.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "tests/first_line.hpp"
#include "tests/fixture_bundle.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

TEST(ControllerLeaseBetweenProcesses, AsksALeaseAwareHolderToQuitAndTakesItsLease) {
  char pattern[] = "/tmp/tw-lease-holder-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // A controller build of a variant of this test's own, so that no other
  // test's controllers are mistaken for it.
  const std::string variant = "lease" + std::to_string(::getpid());
  const std::string bundleID = "com.vesk.Quorvane.debug." + variant;
  const fs::path bundle = root / "Holder.app";
  makeFixtureBundle(bundle, bundleID, buildDirectory() / "tw_lease_holder", "Tarnwick",
                    "<key>QuorvaneBuildConfiguration</key><string>debug</string>"
                    "<key>QuorvaneBuildVariant</key><string>" +
                        variant +
                        "</string>"
                        "<key>QuorvaneControllerLeaseVersion</key><integer>1</integer>");
  fs::create_directories(bundle / "Contents/Helpers");
  std::ofstream(bundle / "Contents/Helpers/Tarnwick Helper") << "helper";
  fs::permissions(bundle / "Contents/Helpers/Tarnwick Helper", fs::perms::owner_all);
  const std::string data = (root / "data").string();

  auto output = platform::makePipe();
  ASSERT_TRUE(output);
  const auto pid = platform::spawnProgram((bundle / "Contents/MacOS/Tarnwick").string(), {data}, std::nullopt,
                                          {-1, output->write.get(), -1});
  ASSERT_TRUE(pid);
  output->write.reset();
  ASSERT_EQ(firstLineFrom(output->read.get()), "ready not-listed-self");

  const auto ownKind = [&] {
    std::vector<AppControllerLease::Controller> own;
    for (const auto& controller : AppControllerLease::runningControllers()) {
      if (controller.bundleID == bundleID) own.push_back(controller);
    }
    return own;
  };
  ASSERT_EQ(ownKind(), (std::vector<AppControllerLease::Controller>{{*pid, bundleID, true, true}}));

  const auto lease = AppControllerLease::acquire(data, true, 20, ownKind);
  EXPECT_TRUE(lease) << lease.error().message;
  EXPECT_TRUE(waitForExit(*pid));
  int status = 0;
  ::waitpid(*pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove_all(root);
}

}  // namespace
}  // namespace tw::testing
