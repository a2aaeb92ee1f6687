#include "desk/layout_restore_activity.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

#include "base/uuid_text.hpp"
#include "platform/runtime/files/testing_files.hpp"

namespace tw {
namespace {

constexpr char kRestoreBusyMessage[] = "다른 배치 복구가 진행 중입니다.";
constexpr char kRestoreUnopenedMessage[] = "배치 복구 상태를 열지 못했습니다.";

class LayoutRestoreActivityTest : public ::testing::Test {
 protected:
  QTemporaryDir temp_;
  std::filesystem::path directory_ = std::filesystem::path(temp_.path().toStdString()) / "data";
  std::filesystem::path marker_ = directory_ / LayoutRestoreActivity::kFileName;
};

TEST_F(LayoutRestoreActivityTest, MarksOneRestoreAtATime) {
  EXPECT_FALSE(LayoutRestoreActivity::current(directory_));
  EXPECT_FALSE(std::filesystem::exists(directory_));  // reading made nothing

  auto activity = LayoutRestoreActivity::start(directory_);
  ASSERT_TRUE(activity) << activity.error().message;
  const std::string id = activity->id();
  EXPECT_EQ(upperCaseUuid(id), id);  // 36 upper-case characters
  EXPECT_EQ(testing::fileContents(marker_), id);
  EXPECT_GE(activity->descriptor(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(marker_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // flock belongs to the open file, so a second start fails in this process too.
  auto second = LayoutRestoreActivity::start(directory_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kRestoreBusyMessage);
  EXPECT_EQ(testing::fileContents(marker_), id);
  EXPECT_EQ(LayoutRestoreActivity::current(directory_), id);

  activity->finish();
  EXPECT_EQ(activity->descriptor(), -1);
  EXPECT_FALSE(LayoutRestoreActivity::current(directory_));
  EXPECT_TRUE(std::filesystem::exists(marker_));
  EXPECT_EQ(std::filesystem::file_size(marker_), 0u);
  activity->finish();

  // Ending the activity's life finishes it as well.
  std::optional<std::string> next;
  {
    auto again = LayoutRestoreActivity::start(directory_);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_NE(again->id(), id);
    LayoutRestoreActivity moved = std::move(*again);
    next = LayoutRestoreActivity::current(directory_);
    EXPECT_EQ(next, moved.id());
  }
  EXPECT_FALSE(LayoutRestoreActivity::current(directory_));
  EXPECT_TRUE(LayoutRestoreActivity::start(directory_));
}

TEST_F(LayoutRestoreActivityTest, AHolderThatDiesLeavesNoRestore) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto activity = LayoutRestoreActivity::start(directory_);
    if (!activity) ::_exit(1);
    (void)::write(ready[1], activity->id().data(), activity->id().size());
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char id[36];
  ASSERT_EQ(::read(ready[0], id, sizeof id), static_cast<ssize_t>(sizeof id));
  ::close(ready[0]);
  EXPECT_EQ(LayoutRestoreActivity::current(directory_), std::string(id, sizeof id));

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(testing::fileContents(marker_), std::string(id, sizeof id));  // the stale id stays
  EXPECT_FALSE(LayoutRestoreActivity::current(directory_));
}

TEST_F(LayoutRestoreActivityTest, OnlyALockedUuidCounts) {
  const std::string id = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  struct Case {
    const char* what;
    std::string text;
    bool counts;
  };
  const Case cases[] = {
      {"an id", id, true},
      {"a lower-case id, returned as read", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", true},
      {"35 bytes", id.substr(1), false},
      {"37 bytes", id + "\n", false},
      {"not a UUID", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FZ", false},
      {"nothing", "", false},
  };
  std::filesystem::create_directories(directory_);
  for (const Case& c : cases) {
    // A holder writing the text under an exclusive lock, as a restore would.
    auto holder = platform::LockFile::acquire(marker_.string(), platform::LockMode::exclusive);
    ASSERT_TRUE(holder) << holder.error().message;
    ASSERT_EQ(::ftruncate(holder->fd(), 0), 0);
    ASSERT_EQ(::write(holder->fd(), c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    EXPECT_EQ(LayoutRestoreActivity::current(directory_), c.counts ? std::optional(c.text) : std::nullopt) << c.what;
  }
}

TEST_F(LayoutRestoreActivityTest, AMarkerThatIsNotOurOwnFileIsNeitherOpenedNorRead) {
  std::filesystem::create_directories(directory_);
  const auto target = directory_ / "elsewhere";
  std::ofstream(target) << "keep me";
  ::chmod(target.c_str(), 0600);
  ASSERT_EQ(::symlink(target.c_str(), marker_.c_str()), 0);

  auto activity = LayoutRestoreActivity::start(directory_);
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().message, kRestoreUnopenedMessage);
  EXPECT_EQ(testing::fileContents(target), "keep me");
  EXPECT_FALSE(LayoutRestoreActivity::current(directory_));
}

}  // namespace
}  // namespace tw
