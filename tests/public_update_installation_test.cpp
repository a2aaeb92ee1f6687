// The public installation's locations, operation folders and file
// identities, then the preparation and the installer's launch against
// maker-signed copies of the installation tree on a simulated Mac.

#include "update/public_update_installation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/testing_build_paths.hpp"
#include "platform/testing_files.hpp"
#include "platform/testing_time_limit.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "update/testing_public_update_failure.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Installation = PublicUpdateInstallation;
using Identity = Installation::ExecutableIdentity;
constexpr auto verification = PublicUpdateError::verification;

fs::perms modeOf(const fs::path& path) { return fs::symlink_status(path).permissions(); }

class PublicUpdatePlaces : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }
  fs::path home() const { return mac_.home(); }
  fs::path apps() const { return apps_.path().toStdString(); }

  QTemporaryDir apps_;
  SimulatedMac mac_{{"--applications", apps_.path().toStdString()}};
  ScopedHome scopedHome_{mac_.home()};
};

TEST_F(PublicUpdatePlaces, FixedLocations) {
  EXPECT_EQ(Installation::target(), fs::canonical(apps()) / "Tarnwick.app");
  EXPECT_EQ(Installation::base(), home() / "Library/Caches/com.vesk.Quorvane/public-updates");
  EXPECT_EQ(Installation::result(), home() / "Library/Application Support/Quorvane/public-update-result.json");
}

TEST_F(PublicUpdatePlaces, CheckDirectory) {
  const fs::path root = fs::canonical(home());
  for (const auto& [name, mode] : std::vector<std::pair<std::string, fs::perms>>{
           {"private", fs::perms(0700)}, {"open", fs::perms(0755)}, {"sticky", fs::perms(01700)}, {"real", fs::perms(0755)}}) {
    fs::create_directory(root / name);
    fs::permissions(root / name, mode);
  }
  fs::create_directory(root / "real/inner");
  fs::permissions(root / "real/inner", fs::perms(0700));
  fs::create_directory_symlink(root / "real", root / "through");
  fs::create_directory_symlink(root / "private", root / "linked");
  std::ofstream(root / "file") << "x";

  struct Row {
    std::string path;
    bool isPrivate;
    bool passes;
  };
  for (const auto& row : std::vector<Row>{
           {"private", true, true},
           {"private/../private/", true, true},
           {"open", true, false},
           {"open", false, true},
           // Set-id and sticky bits are no permission bits.
           {"sticky", true, true},
           {"linked", false, false},
           {"through/inner", true, false},
           {"file", false, false},
           {"missing", false, false},
       }) {
    const auto checked = Installation::checkDirectory(root / row.path, row.isPrivate);
    if (row.passes) {
      EXPECT_TRUE(checked) << row.path;
    } else {
      EXPECT_TRUE(failsWith(checked, verification)) << row.path;
    }
  }
}

TEST_F(PublicUpdatePlaces, ExecutableIdentityNoticesEveryChange) {
  const fs::path file = home() / "program";
  std::ofstream(file) << "program";
  const auto first = Identity::read(file);
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(first->device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(first->inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(first->size, 7);
  EXPECT_EQ(Identity::read(file).value(), *first);

  // Only the modification time moves; the status change follows it.
  const timespec times[2] = {{0, UTIME_OMIT}, {first->modified - 10, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const auto touched = Identity::read(file).value();
  EXPECT_NE(touched, *first);
  EXPECT_EQ(touched.nanoseconds, 5);

  // The same bytes under another inode.
  std::ofstream(home() / "other") << "program";
  fs::rename(home() / "other", file);
  EXPECT_NE(Identity::read(file).value().inode, first->inode);

  fs::create_hard_link(file, home() / "second");
  EXPECT_TRUE(failsWith(Identity::read(file), verification));
  fs::remove(home() / "second");
  fs::create_symlink(file, home() / "link");
  for (const fs::path& refused : {home() / "link", home(), home() / "missing"}) {
    EXPECT_TRUE(failsWith(Identity::read(refused), verification)) << refused;
  }
  EXPECT_TRUE(Identity::read(file));
}

TEST_F(PublicUpdatePlaces, MakeOperation) {
  const auto first = Installation::makeOperation();
  const auto second = Installation::makeOperation();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  for (const auto& operation : {*first, *second}) {
    EXPECT_EQ(operation.parent_path(), Installation::base());
    EXPECT_TRUE(std::regex_match(operation.filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(modeOf(operation), fs::perms(0700));
  }
  EXPECT_EQ(modeOf(Installation::base()), fs::perms(0700));
  const auto entries = [] { return std::distance(fs::directory_iterator(Installation::base()), {}); };

  // An open folder stays open and refuses: its mode is the user's doing.
  fs::permissions(Installation::base(), fs::perms(0755));
  EXPECT_TRUE(failsWith(Installation::makeOperation(), verification));
  EXPECT_EQ(modeOf(Installation::base()), fs::perms(0755));
  EXPECT_EQ(entries(), 2);

  // A private folder reached through a link.
  fs::permissions(Installation::base(), fs::perms(0700));
  fs::rename(Installation::base(), home() / "elsewhere");
  fs::create_directory_symlink(home() / "elsewhere", Installation::base());
  EXPECT_TRUE(failsWith(Installation::makeOperation(), verification));
  EXPECT_EQ(std::distance(fs::directory_iterator(home() / "elsewhere"), {}), 2);
}

}  // namespace
}  // namespace tw::testing
