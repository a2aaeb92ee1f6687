#include "platform/runtime/files/data_directory.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tw {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DataDirectory, CreatesOwnerOnlyFoldersAndLeavesAnExistingOneAlone) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());

  const auto first = dataDirectory();
  const std::filesystem::path root = home.path().toStdString();
  EXPECT_EQ(first, root / "Library/Application Support/Quorvane");
  EXPECT_EQ(modeOf(first), 0700u);
  EXPECT_EQ(modeOf(root / "Library"), 0700u);

  ASSERT_EQ(::chmod(first.c_str(), 0755), 0);
  EXPECT_EQ(dataDirectory(), first);
  EXPECT_EQ(modeOf(first), 0755u);

  qputenv("HOME", savedHome);
}

}  // namespace
}  // namespace tw
