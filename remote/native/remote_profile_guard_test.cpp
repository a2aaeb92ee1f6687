#include "remote/native/remote_profile_guard.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desk/desk_storage.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_files.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

void writeGuardFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The data directory is the real path of a temporary folder, as a guard
// refuses one reached through a link; the remote state directory sits two
// levels below it.
class RemoteProfileGuardTest : public ::testing::Test {
 protected:
  RemoteProfileGuardTest() : data_(fs::canonical(temporary_.path().toStdString()) / "data"), store_(data_, {}) {
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
  }

  std::string directory() const { return (data_ / "remote-host" / "com.vesk.Quorvane").string(); }

  RemoteProfileGuard capture() const {
    const auto target = store_.captureSelectedProfileTarget();
    EXPECT_TRUE(target) << (target ? "" : target.error().message);
    return target ? RemoteProfileGuard::of(*target) : RemoteProfileGuard{};
  }

  Profile profile(std::string_view name = "Desk 1") const {
    Profile value;
    value.name = std::string(name);
    return value;
  }

  QTemporaryDir temporary_;
  fs::path data_;
  DeskStorage store_;
};

TEST_F(RemoteProfileGuardTest, ProvesTheRecordedStateAndSeesEveryChange) {
  // Both files absent: passes until "preferences.json" appears.
  const RemoteProfileGuard empty = capture();
  EXPECT_FALSE(empty.preferencesDigest);
  EXPECT_FALSE(empty.profileDigest);
  EXPECT_TRUE(empty.require(directory()));
  ASSERT_TRUE(store_.commitProfile(profile(), profile(), std::nullopt));
  EXPECT_EQ(empty.require(directory()).error(), RemoteFailure::conflict);

  // Recorded before a save of the same profile.
  const RemoteProfileGuard saved = capture();
  ASSERT_TRUE(saved.profileDigest);
  EXPECT_EQ(*saved.profileDigest, platform::crypto::sha256Hex(testing::fileContents(data_ / "profiles/Desk 1.json")));
  EXPECT_TRUE(saved.require(directory()));
  Profile changed = profile();
  changed.aliases["edid:1:2:3"] = "Left";
  ASSERT_TRUE(store_.commitProfile(changed, changed, std::nullopt));
  EXPECT_EQ(saved.require(directory()).error(), RemoteFailure::conflict);

  // The JSON form keeps the value whole.
  const RemoteProfileGuard current = capture();
  EXPECT_EQ(RemoteProfileGuard::fromJson(current.toJson()), current);
  EXPECT_FALSE(RemoteProfileGuard::fromJson(empty.toJson()).preferencesDigest);
  EXPECT_FALSE(empty.toJson().contains("profileDigest"));
}

TEST_F(RemoteProfileGuardTest, AReplacedDataDirectoryIsAnotherOneEvenWithEqualBytes) {
  ASSERT_TRUE(store_.commitProfile(profile(), profile(), std::nullopt));
  const RemoteProfileGuard guard = capture();
  ASSERT_TRUE(guard.require(directory()));

  const fs::path aside = data_.string() + "-aside";
  fs::rename(data_, aside);
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::owner_all);
  fs::copy(aside, data_, fs::copy_options::recursive);
  EXPECT_EQ(guard.require(directory()).error(), RemoteFailure::conflict);

  // Reached through a symbolic link, even to the right folder.
  fs::remove_all(data_);
  fs::create_directory_symlink(aside, data_);
  EXPECT_EQ(guard.require(directory()).error(), RemoteFailure::forbidden);
  fs::remove(data_);
  fs::rename(aside, data_);
  EXPECT_TRUE(guard.require(directory()));
}

TEST_F(RemoteProfileGuardTest, NamesAndDigestFormsAreCheckedBeforeAnyFileIsRead) {
  ASSERT_TRUE(store_.commitProfile(profile(), profile(), std::nullopt));
  RemoteProfileGuard guard = capture();

  for (const char* name : {"Desk 1", "책상-A_2"}) {
    guard.name = name;
    const auto result = guard.require(directory());
    EXPECT_TRUE(result || result.error() != RemoteFailure::forbidden) << name;
  }
  for (const std::string& name : {std::string(), std::string(513, 'a'), std::string("a.b"), std::string("a/b"),
                                 std::string("a\tb"), std::string("\xff")}) {
    guard.name = name;
    EXPECT_EQ(guard.require(directory()).error(), RemoteFailure::forbidden) << name;
  }
  guard.name = std::string(512, 'a');
  EXPECT_NE(guard.require(directory()).error(), RemoteFailure::forbidden);

  // A digest of another form is refused even when the file it names is unreadable.
  guard = capture();
  fs::create_hard_link(data_ / "profiles/Desk 1.json", data_ / "second link");
  for (const std::string& digest : {std::string(64, 'A'), std::string(63, 'a')}) {
    RemoteProfileGuard forged = guard;
    forged.preferencesDigest = digest;
    EXPECT_EQ(forged.require(directory()).error(), RemoteFailure::forbidden) << digest;
    forged = guard;
    forged.profileDigest = digest;
    EXPECT_EQ(forged.require(directory()).error(), RemoteFailure::forbidden) << digest;
  }
  // Read, the same state is a storage fault of the files.
  EXPECT_EQ(guard.require(directory()).error(), RemoteFailure::storage);

  // "profiles" missing while a profile digest is recorded.
  fs::remove(data_ / "second link");
  fs::remove_all(data_ / "profiles");
  EXPECT_EQ(guard.require(directory()).error(), RemoteFailure::storage);
  writeGuardFile(data_ / "profiles", "not a folder");
  EXPECT_EQ(guard.require(directory()).error(), RemoteFailure::forbidden);
}

TEST_F(RemoteProfileGuardTest, StoredDataReadsOnlyAWholePrivateRegularFile) {
  const fs::path file = data_ / "file.json";
  EXPECT_EQ(*RemoteProfileGuard::storedData(file.string()), std::nullopt);

  writeGuardFile(file, "{}");
  EXPECT_EQ(*RemoteProfileGuard::storedData(file.string()), std::optional<std::string>("{}"));
  EXPECT_EQ(RemoteProfileGuard::storedData(file.string(), 1).error(), RemoteFailure::storage);

  writeGuardFile(file, "");
  EXPECT_EQ(RemoteProfileGuard::storedData(file.string()).error(), RemoteFailure::storage);

  writeGuardFile(file, std::string(RemoteProfileGuard::defaultMaximum, 'x'));
  EXPECT_TRUE(RemoteProfileGuard::storedData(file.string()));
  writeGuardFile(file, std::string(RemoteProfileGuard::defaultMaximum + 1, 'x'));
  EXPECT_EQ(RemoteProfileGuard::storedData(file.string()).error(), RemoteFailure::storage);

  writeGuardFile(file, "{}");
  fs::create_hard_link(file, data_ / "hard");
  EXPECT_EQ(RemoteProfileGuard::storedData(file.string()).error(), RemoteFailure::storage);
  fs::remove(data_ / "hard");

  fs::create_symlink(file, data_ / "link.json");
  EXPECT_EQ(RemoteProfileGuard::storedData((data_ / "link.json").string()).error(), RemoteFailure::storage);
  fs::create_directory(data_ / "folder.json");
  EXPECT_EQ(RemoteProfileGuard::storedData((data_ / "folder.json").string()).error(), RemoteFailure::storage);
}

// Whether some flock on the file with `inode` is waiting for another holder:
// /proc/locks lists a waiter as "N: -> FLOCK ..." naming the file's inode.
bool flockWaiterOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string suffix = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(suffix) != std::string::npos) return true;
  }
  return false;
}

TEST_F(RemoteProfileGuardTest, LeasesAndDeskWritesExcludeEachOther) {
  const RemoteProfileGuard guard = capture();
  const fs::path lock = data_ / "desk-edits/.lock";
  ASSERT_TRUE(fs::exists(lock));

  // Without the desk's edit folder nothing is locked, and no file is created.
  {
    RemoteProfileGuard elsewhere = guard;
    fs::rename(data_ / "desk-edits", data_ / "edits-aside");
    EXPECT_EQ(elsewhere.acquire(directory()).error(), RemoteFailure::forbidden);
    fs::create_directory(data_ / "desk-edits");
    fs::permissions(data_ / "desk-edits", fs::perms::owner_all);
    EXPECT_EQ(elsewhere.acquire(directory()).error(), RemoteFailure::forbidden);
    EXPECT_FALSE(fs::exists(lock));
    fs::remove(data_ / "desk-edits");
    fs::rename(data_ / "edits-aside", data_ / "desk-edits");
  }

  // A desk write in progress: busy at once, and no lock is left held.
  {
    std::atomic<bool> inside = false;
    std::atomic<bool> leave = false;
    std::thread writer([&] {
      (void)store_.locked([&]() -> DeskResult<void> {
        inside = true;
        while (!leave) std::this_thread::yield();
        return {};
      });
    });
    while (!inside) std::this_thread::yield();
    EXPECT_EQ(guard.acquire(directory()).error(), RemoteFailure::busy);
    leave = true;
    writer.join();
  }

  // Two leases at once; a desk write waits for both to go.
  auto first = guard.acquire(directory());
  ASSERT_TRUE(first) << first.error();
  auto second = std::make_optional(guard.acquire(directory()));
  ASSERT_TRUE(*second) << second->error();

  std::atomic<bool> wrote = false;
  std::thread writer([&] {
    (void)store_.locked([&]() -> DeskResult<void> {
      wrote = true;
      return {};
    });
  });
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  while (!flockWaiterOn(st.st_ino)) std::this_thread::yield();
  EXPECT_FALSE(wrote);
  second.reset();
  EXPECT_FALSE(wrote);
  { auto released = std::move(*first); }
  writer.join();
  EXPECT_TRUE(wrote);

  // A lease whose proof fails holds nothing afterwards.
  ASSERT_TRUE(store_.commitProfile(profile(), profile(), std::nullopt));
  EXPECT_EQ(guard.acquire(directory()).error(), RemoteFailure::conflict);
  EXPECT_TRUE(store_.locked([]() -> DeskResult<void> { return {}; }));
}

}  // namespace
}  // namespace tw
