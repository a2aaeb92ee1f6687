#include "platform/lock_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

#include "platform/private_directory.hpp"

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
}

}  // namespace
}  // namespace tw::platform
