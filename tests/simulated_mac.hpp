#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/run_folder.hpp"
#include "platform/sim/commands.hpp"
#include "platform/sim/state_file.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {

// A simulated Mac in a temporary home, for one test. Its run folder (the
// notification bus) goes with it.
class SimulatedMac {
 public:
  SimulatedMac() {
    initialized_ = platform::sim::runCommand({"mac", "init", "--quiet", "--home", home()}).exit == 0;
  }
  ~SimulatedMac() {
    if (auto run = platform::runFolderPath(home())) {
      std::error_code ignored;
      std::filesystem::remove_all(*run, ignored);
    }
  }
  SimulatedMac(const SimulatedMac&) = delete;
  SimulatedMac& operator=(const SimulatedMac&) = delete;

  bool initialized() const { return initialized_; }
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
