#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {

// A simulated Mac in a temporary home, for one test. Its run folder (the
// notification bus) goes with it.
class SimulatedMac {
 public:
  // `options` are more options of "mac init" ("--applications", folder).
  explicit SimulatedMac(const std::vector<std::string>& options = {}) {
    std::vector<std::string> words = {"mac", "init", "--quiet", "--home", home()};
    words.insert(words.end(), options.begin(), options.end());
    initialized_ = platform::sim::runCommand(words).exit == 0;
  }
  ~SimulatedMac() { removeRunFolder(home()); }
  SimulatedMac(const SimulatedMac&) = delete;
  SimulatedMac& operator=(const SimulatedMac&) = delete;

  bool initialized() const { return initialized_; }
  // `tarnwick-sim words…` on this Mac, run in this process.
  platform::sim::CommandResult simInProcess(std::vector<std::string> words) const {
    words.push_back("--home");
    words.push_back(home());
    return platform::sim::runCommand(words);
  }
  std::string home() const { return dir_.path().toStdString(); }

  // The Mac's Universal Control device identifier, and the UUID of the
  // display at `index` of its display list (0: the built-in panel).
  std::string deviceID() const {
    return platform::sim::readStateFile(platform::sim::SimHome(home()).path("mac.json")).value()["deviceID"];
  }
  std::string displayUUID(size_t index) const {
    const platform::sim::SimHome mac(home());
    return platform::sim::readStateFile(mac.path("displays.json")).value()["displays"][index]["uuid"];
  }

  // Starts the build's program `name` ("tw_alert_program") with `args` as
  // a process of this Mac, its standard input closed; whether it started
  // within `limitMs`.
  bool start(QProcess& program, const std::string& name, const QStringList& args, int limitMs) const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home()));
    program.setProcessEnvironment(environment);
    program.start(QString::fromStdString(platform::buildDirectory() + "/" + name), args);
    const bool started = program.waitForStarted(limitMs);
    program.closeWriteChannel();
    return started;
  }

  // The bytes of the Mac's state file `name` ("alerts/<id>.json"); empty
  // when there is none.
  std::string stateText(const std::string& name) const {
    std::ifstream file(home() + "/.tarnwick-sim/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // The files of the Mac's state whose bytes hold `text` (a secret belongs
  // in none of them).
  std::vector<std::string> filesHolding(const std::string& text) const {
    std::vector<std::string> holding;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home() + "/.tarnwick-sim")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) holding.push_back(entry.path().string());
    }
    return holding;
  }

  // Runs `tarnwick-sim` with `args` as a process of this Mac, as a person at
  // the desk would.
  ProgramRun sim(const QStringList& args) const { return runBuilt("tarnwick-sim", args, home()); }

 private:
  QTemporaryDir dir_;
  bool initialized_ = false;
};

// Makes this process a process of another Mac (its HOME) for as long as it lives.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace tw::testing
