#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "platform/sim/commands.hpp"

namespace tw::testing {

// A test on a fresh simulated Mac in a temporary home, whose `tarnwick-sim`
// commands run in this process.
class SimMacTest : public ::testing::Test {
 protected:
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
