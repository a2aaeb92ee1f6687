#include "platform/runtime/files/lock_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

#include "platform/runtime/files/private_directory.hpp"

namespace tw::platform {
namespace {

void makeFile(const std::string& path, mode_t mode) {
  std::ofstream(path).put('\n');
  ::chmod(path.c_str(), mode);
}

// Tests run as root in CI, where open(2) never fails with EACCES: each refusal
// below must come from the helper's own fstat checks.
TEST(LockFile, RefusesFilesThatCannotBeTrusted) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  makeFile(folder + "/good", 0600);

  struct Case {
    const char* name;
    void (*prepare)(const std::string& folder, const std::string& path);
    LockError::Kind expected;
  };
  const Case cases[] = {
      {"symbolic link to a good lock file",
       [](const std::string& f, const std::string& p) { ASSERT_EQ(::symlink((f + "/good").c_str(), p.c_str()), 0); },
       LockError::Kind::io},
      {"mode 0644", [](const std::string&, const std::string& p) { makeFile(p, 0644); }, LockError::Kind::invalid},
      {"two links",
       [](const std::string& f, const std::string& p) {
         makeFile(p, 0600);
         ASSERT_EQ(::link(p.c_str(), (f + "/second-name").c_str()), 0);
       },
       LockError::Kind::invalid},
      {"a folder", [](const std::string&, const std::string& p) { ::mkdir(p.c_str(), 0700); }, LockError::Kind::io},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/lock" + std::to_string(n++);
    c.prepare(folder, path);
    const auto lock = LockFile::acquire(path, LockMode::exclusive);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, c.expected) << lock.error().message;
  }
}

TEST(LockFile, CreatesAnOwnerOnlyFileAndExcludesOtherHolders) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/lock";
  {
    auto first = LockFile::acquire(path, LockMode::exclusive);
    ASSERT_TRUE(first) << first.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // flock locks belong to the open file description: a second open conflicts
    // even within one process.
    const auto second = LockFile::acquire(path, LockMode::shared, LockWait::tryOnce);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, LockError::Kind::busy);
  }
  auto shared1 = LockFile::acquire(path, LockMode::shared, LockWait::tryOnce);
  auto shared2 = LockFile::acquire(path, LockMode::shared, LockWait::tryOnce);
  EXPECT_TRUE(shared1);
  EXPECT_TRUE(shared2);
  EXPECT_FALSE(LockFile::acquire(path, LockMode::exclusive, LockWait::tryOnce));
}

TEST(LockFile, ProbeTellsAHeldLockWithoutCreatingOrTakingIt) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/lock";

  const auto missing = LockFile::probe(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LockError::Kind::io);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);

  {
    auto holder = LockFile::acquire(path, LockMode::exclusive);
    ASSERT_TRUE(holder);
    ASSERT_EQ(::write(holder->fd(), "id", 2), 2);
    auto probe = LockFile::probe(path);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_TRUE(probe->held);
    char text[3] = {};
    EXPECT_EQ(::pread(probe->fd.get(), text, sizeof text, 0), 2);
    EXPECT_STREQ(text, "id");
  }

  auto free = LockFile::probe(path);
  ASSERT_TRUE(free);
  EXPECT_FALSE(free->held);
  EXPECT_FALSE(free->fd);
  // The probe gave its shared lock back at once.
  EXPECT_TRUE(LockFile::acquire(path, LockMode::exclusive, LockWait::tryOnce));

  const std::string link = dir.path().toStdString() + "/link";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(LockFile::probe(link));
}

TEST(PrivateDirectory, CreatesMissingFoldersAndRefusesAnOpenOne) {
  QTemporaryDir dir;
  const std::string nested = dir.path().toStdString() + "/a/b/c";
  ASSERT_TRUE(makePrivateDirectory(nested));
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(makePrivateDirectory(nested));  // an existing private folder is fine

  const std::string open = dir.path().toStdString() + "/open";
  ::mkdir(open.c_str(), 0755);
  ::chmod(open.c_str(), 0755);
  EXPECT_FALSE(makePrivateDirectory(open));

  const std::string link = dir.path().toStdString() + "/link";
  ASSERT_EQ(::symlink(nested.c_str(), link.c_str()), 0);
  EXPECT_FALSE(makePrivateDirectory(link));

  // makeDirectories makes missing folders private but accepts what is there.
  EXPECT_TRUE(makeDirectories(open));
  EXPECT_TRUE(makeDirectories(link));
  const std::string inside = open + "/x/y";
  ASSERT_TRUE(makeDirectories(inside));
  ASSERT_EQ(::stat((open + "/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string file = dir.path().toStdString() + "/file";
  makeFile(file, 0600);
  EXPECT_FALSE(makeDirectories(file));
  EXPECT_FALSE(makeDirectories(file + "/below"));
}

}  // namespace
}  // namespace tw::platform
