#include "observation/desk_queue_scan_gate.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>

#include "platform/runtime/files/testing_files.hpp"

namespace tw {
namespace {

TEST(DeskQueueScanGateTest, ScansWhenTheFolderChangesAndEveryThirtySeconds) {
  QTemporaryDir temp;
  const std::filesystem::path folder = std::filesystem::path(temp.path().toStdString()) / "desk-edits";
  std::filesystem::create_directory(folder);
  // Back-dated, so that a file added within the same clock tick still moves
  // the folder's modification time.
  std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));

  const struct stat st = testing::fileStatus(folder);
  EXPECT_EQ(DeskQueueScanGate::folderGeneration(folder),
            std::to_string(st.st_ino) + "|" + std::to_string(st.st_mtim.tv_sec) + "|" +
                std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_sec) + "|" +
                std::to_string(st.st_ctim.tv_nsec));

  DeskQueueScanGate gate;
  EXPECT_TRUE(gate.shouldScan(folder, 100));
  EXPECT_FALSE(gate.shouldScan(folder, 101));
  EXPECT_FALSE(gate.shouldScan(folder, 129.5));
  EXPECT_TRUE(gate.shouldScan(folder, 130));
  EXPECT_FALSE(gate.shouldScan(folder, 131));

  // A new entry changes the folder's modification and status-change times.
  std::ofstream(folder / "job.json") << "{}";
  EXPECT_TRUE(gate.shouldScan(folder, 132));
  EXPECT_FALSE(gate.shouldScan(folder, 133));

  gate.active();
  EXPECT_TRUE(gate.shouldScan(folder, 134));
  EXPECT_TRUE(gate.shouldScan(folder, 120));  // the clock went back
  EXPECT_FALSE(gate.shouldScan(folder, 121));

  DeskQueueScanGate absent;
  const auto missing = folder / "not-there";
  EXPECT_EQ(DeskQueueScanGate::folderGeneration(missing), "missing");
  EXPECT_TRUE(absent.shouldScan(missing, 10));
  EXPECT_FALSE(absent.shouldScan(missing, 39));
  EXPECT_TRUE(absent.shouldScan(missing, 40));
}

}  // namespace
}  // namespace tw
