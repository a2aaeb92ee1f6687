#pragma once

// Two simulated Macs on one desk for routed input: Studio and Laptop, each an
// account of its own behind one loopback sshd, whose simulated ssh
// configuration names the other's server. Both read one applications folder
// where the routing test harness stands in as the installed application,
// with the built helper beside it. Universal Control joins Studio's monitor,
// on the left, to Laptop's panel, its only display; each Mac has the other as its peer, as
// `Tarnwick --add-peer` stores it, grants the application Accessibility,
// listen and post access, and holds one committed profile: the screens a
// first read of the desk reports, where they stand natively, Laptop's right
// of Studio's. A test derives from it and returns when SetUp skipped or
// failed; the harness's modes run as a Mac through `runAs` and `startAs`.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "desk/profile_file_name.hpp"
#include "model/frame.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "routing/transport/testing_routing_listener.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/routing_harness_program.hpp"
#include "tests/sim_process.hpp"
#include "tests/ssh_test_host.hpp"
#include "tests/two_mac_ssh_desk.hpp"

namespace tw::testing {

class RoutingDesk : public EventLoopTest {
 protected:
  enum Mac : size_t { studio = 0, laptop = 1 };
  static constexpr const char* kRoutingDeskBundle = "com.vesk.Quorvane";
  // The profile a model selects until another is chosen.
  static constexpr const char* kRoutingDeskProfile = "내 책상";
  // Generous for real processes on a busy machine; reached only by a hang.
  static constexpr int kRoutingDeskLimitMs = realTimeLimit(60'000);

  RoutingDesk() : host_(std::vector<std::string>{"studio.sim", "laptop.sim"}) {}

  void SetUp() override {
    EventLoopTest::SetUp();
    const std::filesystem::path build = buildDirectory();
    for (const auto& built : {build / "Tarnwick.app/Contents/Helpers/Tarnwick Helper",
                              build / "Tarnwick.app/Contents/MacOS/Tarnwick", build / "tarnwick-sim",
                              std::filesystem::path(routingHarness())}) {
      ASSERT_TRUE(std::filesystem::exists(built)) << built << ": build with scripts/build";
    }
    host_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    // Short, for the routing sockets in each home.
    folder_ = shortTestFolder();
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    ASSERT_NO_FATAL_FAILURE(stageApplications());
    const std::filesystem::path desk = folder_ / "desk";
    std::filesystem::create_directory(desk);
    ASSERT_EQ(::chown(desk.c_str(), 0, *host_.sharedGroup()), 0);
    ASSERT_EQ(::chmod(desk.c_str(), 02770), 0);

    const std::array<const char*, 2> names = {"Studio", "Laptop"};
    for (Mac mac : {studio, laptop}) {
      ASSERT_NO_FATAL_FAILURE(sim(mac, {"mac", "init", "--name", names[mac], "--applications", applications().string()}));
      ASSERT_NO_FATAL_FAILURE(
          sim(mac, {"permissions", "set", kRoutingDeskBundle, "accessibility", "on", "listen", "granted", "post", "on"}));
    }
    ASSERT_TRUE(std::filesystem::exists(home(laptop) / ".tarnwick-sim/ssh/config")) << "the Mac lost its ssh set-up";
    // Laptop is its panel alone, right of Studio's monitor.
    ASSERT_NO_FATAL_FAILURE(sim(laptop, {"display", "remove", "2"}));
    ASSERT_NO_FATAL_FAILURE(sim(studio, {"desk", "create", desk.string()}));
    ASSERT_NO_FATAL_FAILURE(sim(laptop, {"desk", "join", desk.string()}));
    ASSERT_NO_FATAL_FAILURE(sim(studio, {"desk", "link", displayEnd(home(studio), 1) + ":right@0.5",
                                         displayEnd(home(laptop)) + ":left@0.5"}));
    for (Mac mac : {studio, laptop}) {
      const auto added = runAs(mac, build / "Tarnwick.app/Contents/MacOS/Tarnwick",
                               {"--add-peer", QString::fromStdString(host_.address(other(mac))), names[other(mac)]});
      ASSERT_EQ(added.exit, 0) << names[mac] << ": --add-peer: " << added.err;
    }
    ASSERT_NO_FATAL_FAILURE(commitFirstRead());
  }

  void TearDown() override {
    for (auto& desk : desks_) {
      if (desk.state() == QProcess::NotRunning) continue;
      desk.kill();
      desk.waitForFinished(10'000);
    }
    if (!folder_.empty()) {
      for (Mac mac : {studio, laptop}) {
        if (auto run = platform::runFolderPath(home(mac).string())) {
          std::error_code ignored;
          std::filesystem::remove_all(*run, ignored);
        }
      }
    }
    host_.stop();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  static Mac other(Mac mac) { return mac == studio ? laptop : studio; }
  std::filesystem::path home(Mac mac) const { return host_.remoteHome(mac); }
  std::filesystem::path applications() const { return folder_ / "Applications"; }
  // The staged application: the routing test harness.
  std::filesystem::path executable() const { return applications() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }
  // The Mac's device identifier.
  std::string device(Mac mac) const {
    const std::string end = displayEnd(home(mac));
    return end.substr(0, end.find(':'));
  }

  // `program` run to its end as a process of `mac`: its account, its home.
  ProgramRun runAs(Mac mac, const std::filesystem::path& program, const QStringList& arguments) const {
    QProcess process;
    prepare(process, mac);
    process.start(QString::fromStdString(program.string()), arguments);
    return finishProgram(process, kRoutingDeskLimitMs);
  }
  // The staged application started with `arguments` as a process of `mac`.
  void startAs(Mac mac, QProcess& process, const QStringList& arguments) const {
    prepare(process, mac);
    process.start(QString::fromStdString(executable().string()), arguments);
  }

  // `tw_routing_harness desk` of `mac`, started or ended by SIGTERM.
  void startDesk(Mac mac) {
    startAs(mac, desks_[mac], {"desk"});
    ASSERT_TRUE(desks_[mac].waitForStarted(10'000));
  }
  void stopDesk(Mac mac) {
    QProcess& desk = desks_[mac];
    ::kill(static_cast<pid_t>(desk.processId()), SIGTERM);
    ASSERT_TRUE(desk.waitForFinished(kRoutingDeskLimitMs));
    EXPECT_EQ(desk.exitCode(), 0) << desk.readAllStandardError().toStdString();
  }
  // The routing status record `mac` serves; null while none answers.
  json::Json status(Mac mac) const {
    const auto run = runAs(mac, executable(), {"status"});
    return run.exit == 0 ? json::Json::parse(run.out, nullptr, false) : json::Json();
  }

  // `tarnwick-sim` on `mac`.
  void sim(Mac mac, std::vector<std::string> words) const {
    QStringList arguments;
    for (const auto& word : words) arguments << QString::fromStdString(word);
    arguments << "--home" << QString::fromStdString(home(mac).string()) << "--quiet";
    const auto run = runAs(mac, applications() / "tarnwick-sim", arguments);
    ASSERT_EQ(run.exit, 0) << "tarnwick-sim " << arguments.join(' ').toStdString() << ": " << run.err;
  }

  // The committed profile every Mac holds, and where `mac` keeps it.
  const Profile& committed() const { return profile_; }
  std::filesystem::path profileFile(Mac mac) const {
    return home(mac) / "Library/Application Support/Quorvane/profiles" /
           (profileFileName(kRoutingDeskProfile) + ".json");
  }
  // Writes `profile` as the committed one of `mac`, owned by its account.
  void commit(Mac mac, const Profile& profile) const {
    const std::filesystem::path file = profileFile(mac);
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, json::encode(profile, DateForm::referenceSeconds), std::filesystem::perms(0600));
    for (const auto& made : {file.parent_path(), file}) {
      ASSERT_EQ(::chown(made.c_str(), host_.uid(mac), host_.gid(mac)), 0) << made;
    }
  }

  SshTestHost host_;
  std::filesystem::path folder_;

 private:
  void prepare(QProcess& process, Mac mac) const {
    QProcessEnvironment environment;
    environment.insert("HOME", QString::fromStdString(home(mac).string()));
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("LANG", "C.UTF-8");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    const uid_t uid = host_.uid(mac);
    const gid_t gid = host_.gid(mac);
    const std::array<gid_t, 2> groups = {gid, *host_.sharedGroup()};
    process.setChildProcessModifier([uid, gid, groups] {
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    });
  }

  // The application's bundle with the harness as its executable and the
  // built helper, and the simulated Mac's programs beside it.
  void stageApplications() const {
    const std::filesystem::path build = buildDirectory();
    const std::filesystem::path bundle = applications() / "Tarnwick.app";
    makeFixtureBundle(bundle, kRoutingDeskBundle, routingHarness(), "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    std::filesystem::create_directories(bundle / "Contents/Helpers");
    std::filesystem::copy_file(build / "Tarnwick.app/Contents/Helpers/Tarnwick Helper",
                               bundle / "Contents/Helpers/Tarnwick Helper");
    std::filesystem::copy_file(build / "tarnwick-sim", applications() / "tarnwick-sim");
    std::filesystem::create_directory(applications() / "sim-bin");
    for (const auto& name : platform::toolNames()) {
      std::filesystem::create_symlink("../tarnwick-sim", applications() / "sim-bin" / name);
    }
    openToEveryAccount(folder_);
  }

  // Studio reads the desk once, as `Tarnwick --inspect` does; both Macs
  // then commit those screens where they stand, Laptop's right of Studio's.
  void commitFirstRead() {
    const auto inspected =
        runAs(studio, buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick", {"--inspect"});
    ASSERT_EQ(inspected.exit, 0) << inspected.out << inspected.err;
    const json::Json read = json::Json::parse(inspected.out, nullptr, false);
    ASSERT_TRUE(read.is_object()) << inspected.out;
    auto screens = json::decode<std::vector<Screen>>(read["actual"].dump());
    ASSERT_TRUE(screens) << screens.error();
    const std::string studioDevice = device(studio);
    ASSERT_TRUE(std::any_of(screens->begin(), screens->end(), [&](const Screen& s) { return s.device != studioDevice; }))
        << "the first read holds no screen of Laptop: " << inspected.out;
    double studioRight = 0;
    for (const Screen& screen : *screens) {
      if (screen.device == studioDevice) studioRight = std::max(studioRight, screen.localFrame.x + screen.localFrame.width);
    }
    profile_.name = kRoutingDeskProfile;
    profile_.nativeProjection.emplace();
    for (const Screen& screen : *screens) {
      Frame physical = screen.localFrame;
      if (screen.device != studioDevice) physical.x += studioRight;
      profile_.positions[screen.physicalID] = physical;
      profile_.nativeProjection->screens[screen.physicalID] = screen;
    }
    for (Mac mac : {studio, laptop}) ASSERT_NO_FATAL_FAILURE(commit(mac, profile_));
  }

  std::array<QProcess, 2> desks_;
  Profile profile_;
};

}  // namespace tw::testing
