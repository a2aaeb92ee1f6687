#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tw::platform::sim {

// Where one simulated Mac keeps its state: `<home>/.tarnwick-sim/`. One Mac is
// one home folder, so every process finds its Mac from HOME alone.
class SimHome {
 public:
  explicit SimHome(std::string home) : home_(std::move(home)) {}

  // The Mac of this process: $HOME. Fails when HOME is unset or not absolute.
  static Expected<SimHome> fromEnvironment();
  // The same, absent instead of an error: for the process-wide facilities.
  static std::optional<SimHome> ofThisProcess();

  const std::string& home() const { return home_; }
  std::string stateFolder() const { return home_ + "/.tarnwick-sim"; }
  // A file of the state folder, e.g. path("clock.json").
  std::string path(std::string_view name) const { return stateFolder() + "/" + std::string(name); }

  // The folder exists and is this user's private folder.
  Expected<void> checkFolder() const;
  bool folderExists() const;

 private:
  std::string home_;
};

}  // namespace tw::platform::sim
