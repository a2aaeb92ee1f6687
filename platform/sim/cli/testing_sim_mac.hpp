#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/cli/commands.hpp"

namespace tw::testing {

// Removes the run folder of the simulated Mac whose home is `home` (its bus,
// temporary files and controller sockets), made by its processes running as
// `uid`, which lies in /tmp beside the test's own folders: a test's Mac
// leaves nothing behind when it goes.
inline void removeRunFolder(const std::string& home, uid_t uid = ::getuid()) {
  if (auto run = platform::runFolderPath(home, uid)) {
    std::error_code ignored;
    std::filesystem::remove_all(*run, ignored);
  }
}

// A test on a fresh simulated Mac in a temporary home, whose `tarnwick-sim`
// commands run in this process.
class SimMacTest : public ::testing::Test {
 protected:
  ~SimMacTest() override { removeRunFolder(home()); }
  void SetUp() override { ASSERT_EQ(command({"mac", "init"}).exit, 0); }

  std::string home() const { return dir_.path().toStdString(); }
  platform::sim::CommandResult command(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words);
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace tw::testing
