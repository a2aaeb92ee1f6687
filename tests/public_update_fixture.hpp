#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "update/public_update_installation.hpp"

namespace tw::testing {

// A simulated Mac with an applications folder of its own, as the process's home.
class PublicUpdatePlaces : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }
  std::filesystem::path home() const { return mac_.home(); }
  std::filesystem::path apps() const { return apps_.path().toStdString(); }

  QTemporaryDir apps_;
  SimulatedMac mac_{{"--applications", apps_.path().toStdString()}};
  ScopedHome scopedHome_{mac_.home()};
};

// An installed build 41 in the Mac's applications folder and a staged build
// 42 in a new operation folder, both signed as the maker, the candidate
// notarized. Their main executable is the launch recorder.
class PublicUpdatePreparation : public PublicUpdatePlaces {
 protected:
  void SetUp() override {
    PublicUpdatePlaces::SetUp();
    // Sanitized programs outgrow the bytes a release bundle may hold.
    if (kSanitized) GTEST_SKIP() << "the installed tree of a sanitized build is no release";
    context_.signing = &signing_;
    preparation_.context = context_;
    release_.version = "2.3.0";
    release_.build = 42;
    release_.minimumSystemVersion = "14.2";
    installed_ = build(std::filesystem::canonical(apps()), "41");
    operation_ = PublicUpdateInstallation::makeOperation().value().path;
    candidate_ = stage("42");
  }

  std::unique_ptr<ReleaseBundle> build(const std::filesystem::path& folder, const std::string& number) {
    auto bundle = std::make_unique<ReleaseBundle>(folder, number);
    std::filesystem::copy_file(std::filesystem::path(platform::buildDirectory()) / "tw_launch_recorder",
                  bundle->path() / "Contents/MacOS/Tarnwick", std::filesystem::copy_options::overwrite_existing);
    bundle->setReleaseVersions(release_.version, release_.minimumSystemVersion);
    const std::filesystem::path scratch = home() / ("signing-" + number + "-" + std::to_string(++builds_));
    std::filesystem::create_directories(scratch);
    EXPECT_TRUE(bundle->signAsMaker(home().string(), scratch));
    return bundle;
  }

  // Build `number` staged as the stager leaves it: "candidate/Tarnwick.app".
  std::filesystem::path stage(const std::string& number) {
    std::filesystem::create_directories(operation_ / "candidate");
    auto staged = build(operation_ / "candidate", number);
    EXPECT_EQ(platform::sim::runCommand({"bundle", "notarize", staged->path().string(), "--home", home().string()}).exit,
              0);
    return staged->path();
  }

  PublicUpdateResult<PublicUpdateInstallation::Prepared> prepare(const std::filesystem::path& current) const {
    return PublicUpdateInstallation::prepare(operation_, candidate_, current, release_, preparation_);
  }
  std::filesystem::path current() const { return installed_->path(); }

  platform::sim::SimCodeSigning signing_{platform::sim::SimHome(mac_.home())};
  VerificationContext context_;
  PublicUpdateInstallation::Preparation preparation_;
  PublicUpdateRelease release_;
  std::unique_ptr<ReleaseBundle> installed_;
  std::filesystem::path operation_;
  std::filesystem::path candidate_;
  int builds_ = 0;
  TestApplication app_;
};

}  // namespace tw::testing
