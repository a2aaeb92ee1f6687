// Two processes commit profiles into one desk folder at once: the store lock
// lets one writer in at a time, and a reader never sees half a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "desk/desk_storage.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr char kFolderVariable[] = "TW_TEST_DESK_FOLDER";
constexpr char kNameVariable[] = "TW_TEST_DESK_PROFILE";
constexpr int kCommits = 60;

// The committing process: started by the test below, never on its own (the
// disabled prefix keeps it out of ordinary runs). While it holds the lock it
// keeps a marker file that no other holder may find.
TEST(DeskCommitter, DISABLED_CommitsInALoop) {
  const char* folder = std::getenv(kFolderVariable);
  const char* name = std::getenv(kNameVariable);
  ASSERT_TRUE(folder && name);
  const fs::path marker = fs::path(folder) / "inside";
  const DeskStorage store(folder, [&](const fs::path&) { ::unlink(marker.c_str()); });
  const auto enter = [&]() -> DeskResult<void> {
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Unexpected{DeskStoreError::file("create", marker.string(), errno)};
    ::close(fd);
    return {};
  };
  for (int i = 0; i < kCommits; ++i) {
    Profile profile;
    profile.name = name;
    profile.aliases["edid:1:2:3"] = std::string(name) + " " + std::to_string(i) + std::string(i * 97, '.');
    const auto committed = store.commitProfile(profile, profile, std::nullopt, enter);
    ASSERT_TRUE(committed) << committed.error().message;
  }
}

TEST(DeskStorageProcessesTest, TwoWritersAreSerialisedAndReadersSeeWholeFiles) {
  QTemporaryDir folder;
  std::vector<std::unique_ptr<QProcess>> writers;
  for (const char* name : {"Home", "Office"}) {
    auto writer = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kFolderVariable, folder.path());
    environment.insert(kNameVariable, name);
    writer->setProcessEnvironment(environment);
    writer->start(QFile::symLinkTarget("/proc/self/exe"),
                  {"--gtest_filter=DeskCommitter.DISABLED_CommitsInALoop", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(writer->waitForStarted(20'000));
    writers.push_back(std::move(writer));
  }

  const DeskStorage reader(folder.path().toStdString(), {});
  int reads = 0;
  const auto running = [&] {
    for (auto& writer : writers) {
      if (writer->state() != QProcess::NotRunning && !writer->waitForFinished(0)) return true;
    }
    return false;
  };
  while (running()) {
    const auto desk = reader.shared("D", {});
    ASSERT_TRUE(desk) << desk.error().message;
    ++reads;
  }
  for (auto& writer : writers) {
    if (writer->state() != QProcess::NotRunning) {
      ASSERT_TRUE(writer->waitForFinished(60'000));
    }
    EXPECT_EQ(writer->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardOutput().toStdString();
  }
  EXPECT_GT(reads, 0);
  const auto last = reader.shared("D", {});
  ASSERT_TRUE(last && last->profile);
  EXPECT_TRUE(fs::exists(fs::path(folder.path().toStdString()) / "profiles/Home.json"));
  EXPECT_TRUE(fs::exists(fs::path(folder.path().toStdString()) / "profiles/Office.json"));
  EXPECT_FALSE(fs::exists(fs::path(folder.path().toStdString()) / "inside"));
}

}  // namespace
}  // namespace tw
