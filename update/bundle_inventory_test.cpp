#include "update/bundle_inventory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "update/testing_public_update_failure.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::failsWith;
using Verification = PublicUpdateVerification;
using Role = Verification::Role;

// An executable image of this machine: the ELF magic and a little more.
constexpr char kImage[] = "\x7f" "ELF\x02\x01\x01";

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;

std::vector<Role> rolesOf(std::string_view policy) { return Verification::selectedRoles(policy).value(); }

// A bundle in the release shape for the roles of `policy`: each role's
// executable an image with execute bits, a dictionary and resources for
// each, and the allowed links.
class ReleaseTree {
 public:
  explicit ReleaseTree(const fs::path& folder, std::string_view policy = Verification::policy)
      : path_(folder / "Tarnwick.app"), roles_(rolesOf(policy)) {
    for (const auto& role : roles_) {
      const fs::path bundle = role.path.empty() ? path_ : path_ / role.path;
      writeFile(bundle / "Contents/MacOS" / role.executable, kImage, kExecutable);
      writeFile(bundle / "Contents/Info.plist", "<plist/>\n", kPlain);
    }
    writeFile(path_ / "Contents/Resources/Messages.strings", "\"a\" = \"b\";\n", kPlain);
    writeFile(path_ / "Contents/Resources/Install.command", "#!/bin/bash\nexit 0\n", kPlain);
    fs::create_directories(path_ / "Contents/Resources/ko.lproj");
    for (const auto& link : BundleInventory::links) {
      if (link.withUpdater && !BundleInventory::holdsUpdater(roles_)) continue;
      fs::create_symlink(std::string(link.text), path_ / std::string(link.path));
    }
  }

  const fs::path& path() const { return path_; }
  const std::vector<Role>& roles() const { return roles_; }
  fs::path operator/(const std::string& relative) const { return path_ / relative; }

  // Items below the bundle folder, itself not counted.
  size_t items() const {
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(path_); it != fs::recursive_directory_iterator(); ++it) ++count;
    return count;
  }
  uint64_t bytes() const {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
    }
    return total;
  }

  PublicUpdateResult<void> inventory() const { return Verification::inventory(path_, roles_); }

 private:
  fs::path path_;
  std::vector<Role> roles_;
};

class BundleInventoryTest : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  QTemporaryDir dir_;
};

TEST(PublicUpdateVerificationRoles, TheTableHoldsTheSixRolesInCheckOrderAndTheLegacyOneDropsTheStager) {
  const auto& roles = Verification::roles();
  EXPECT_EQ(&roles, &Verification::roles());
  ASSERT_EQ(roles.size(), 6u);
  const std::vector<std::string> ids = {"com.vesk.Quorvane.helper",          "com.vesk.Quorvane.background",
                                        "com.vesk.Quorvane.login",           "com.vesk.Quorvane.local-mcp-bridge",
                                        "com.vesk.Quorvane.updater",         "com.vesk.Quorvane"};
  for (size_t i = 0; i < roles.size(); ++i) EXPECT_EQ(roles[i].id, ids[i]);
  EXPECT_EQ(roles[3], (Role{"Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app",
                            "com.vesk.Quorvane.local-mcp-bridge", "QuorvaneLocalMCPBridge", false}));
  EXPECT_EQ(roles[5], (Role{"", "com.vesk.Quorvane", "Tarnwick", true}));
  EXPECT_TRUE(roles[0].profile && roles[1].profile && !roles[2].profile && !roles[4].profile);

  EXPECT_EQ(rolesOf(Verification::policy), roles);
  const auto legacy = rolesOf(Verification::legacyPolicy);
  ASSERT_EQ(legacy.size(), 5u);
  for (const auto& role : legacy) EXPECT_NE(role.id, "com.vesk.Quorvane.updater");
  EXPECT_EQ(legacy.back(), roles.back());
  EXPECT_FALSE(Verification::selectedRoles("xcode-cloud-developer-id-v4"));
  EXPECT_FALSE(Verification::selectedRoles(""));
}

TEST_F(BundleInventoryTest, AReleaseShapedBundlePassesWithTinyAndEmptyResources) {
  const ReleaseTree tree(folder());
  writeFile(tree / "Contents/Resources/three", "abc", kPlain);
  writeFile(tree / "Contents/Resources/empty", "", kPlain);
  const auto checked = tree.inventory();
  EXPECT_TRUE(checked) << (checked ? "" : errorDescription(std::get<PublicUpdateError>(checked.error())));
}

// Each change of a release-shaped bundle breaks its layout.
TEST_F(BundleInventoryTest, EveryBreakOfTheLayoutIsVerification) {
  struct Row {
    const char* name;
    std::function<void(const ReleaseTree&)> change;
  };
  const std::vector<Row> rows = {
      {"an extra file among the helpers", [](const ReleaseTree& t) { writeFile(t / "Contents/Helpers/x", "", kPlain); }},
      {"no QuorvaneHelper link", [](const ReleaseTree& t) { fs::remove(t / "Contents/Helpers/QuorvaneHelper"); }},
      {"an extra login item",
       [](const ReleaseTree& t) { fs::create_directories(t / "Contents/Library/LoginItems/Other"); }},
      {"no login launcher",
       [](const ReleaseTree& t) { fs::remove_all(t / "Contents/Library/LoginItems/Tarnwick Login.app"); }},
      {"a stray link among the resources",
       [](const ReleaseTree& t) { fs::create_symlink("Messages.strings", t / "Contents/Resources/link"); }},
      {"an allowed link with a trailing space",
       [](const ReleaseTree& t) {
         fs::remove(t / "Contents/MacOS/Quorvane");
         fs::create_symlink("Tarnwick ", t / "Contents/MacOS/Quorvane");
       }},
      {"the helper's link to another place",
       [](const ReleaseTree& t) {
         fs::remove(t / "Contents/Helpers/Tarnwick Helper");
         fs::create_symlink("Tarnwick Updater.app/Contents/MacOS/Tarnwick Updater", t / "Contents/Helpers/Tarnwick Helper");
       }},
      {"a script with an execute bit",
       [](const ReleaseTree& t) { fs::permissions(t / "Contents/Resources/Install.command", kExecutable); }},
      {"an executable image among the resources",
       [](const ReleaseTree& t) {
         fs::copy_file(t / "Contents/MacOS/Tarnwick", t / "Contents/Resources/tool");
         fs::permissions(t / "Contents/Resources/tool", kPlain);
       }},
      {"a role executable without an execute bit",
       [](const ReleaseTree& t) {
         fs::permissions(t / "Contents/Library/LoginItems/Tarnwick Login.app/Contents/MacOS/Tarnwick Login", kPlain);
       }},
      {"a role executable that is no image",
       [](const ReleaseTree& t) { writeFile(t / "Contents/MacOS/Tarnwick", "#!/bin/sh\n", kExecutable); }},
      {"a framework folder", [](const ReleaseTree& t) { fs::create_directories(t / "Contents/Resources/X.framework"); }},
      {"a nested application in upper case",
       [](const ReleaseTree& t) { fs::create_directories(t / "Contents/Resources/Y.APP"); }},
      {"a file with two hard links",
       [](const ReleaseTree& t) {
         fs::create_hard_link(t / "Contents/Resources/Messages.strings", t / "Contents/Resources/Other.strings");
       }},
      {"a named pipe", [](const ReleaseTree& t) { ASSERT_EQ(::mkfifo((t / "Contents/Resources/pipe").c_str(), 0644), 0); }},
      {"one byte more than the size limit",
       [](const ReleaseTree& t) {
         const auto sparse = t / "Contents/Resources/large";
         writeFile(sparse, "", kPlain);
         fs::resize_file(sparse, BundleInventory::maximumBytes + 1 - t.bytes());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    const ReleaseTree tree(dir.path().toStdString());
    row.change(tree);
    EXPECT_TRUE(failsWith(tree.inventory(), PublicUpdateError::verification));
  }
}

TEST_F(BundleInventoryTest, TheLimitsOfItemsAndBytesAreInclusive) {
  struct Row {
    const char* name;
    size_t extraItems;
    bool passes;
  };
  for (const Row& row : {Row{"20,000 items", 0, true}, Row{"20,001 items", 1, false}}) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    const ReleaseTree tree(dir.path().toStdString());
    const fs::path filler = tree / "Contents/Resources/filler";
    fs::create_directory(filler);
    const size_t missing = BundleInventory::maximumItems - tree.items() + row.extraItems;
    for (size_t i = 0; i < missing; ++i) std::ofstream(filler / std::to_string(i));
    ASSERT_EQ(tree.items(), BundleInventory::maximumItems + row.extraItems);
    EXPECT_EQ(bool(tree.inventory()), row.passes);
  }
  const ReleaseTree tree(folder());
  const auto sparse = tree / "Contents/Resources/large";
  writeFile(sparse, "", kPlain);
  fs::resize_file(sparse, BundleInventory::maximumBytes - tree.bytes());
  EXPECT_TRUE(tree.inventory());
}

TEST_F(BundleInventoryTest, TheUpdaterBelongsToCurrentBundlesOnly) {
  const fs::path current = folder() / "current";
  const fs::path legacy = folder() / "legacy";
  const ReleaseTree currentTree(current);
  const ReleaseTree legacyTree(legacy, Verification::legacyPolicy);
  EXPECT_TRUE(legacyTree.inventory());
  EXPECT_TRUE(failsWith(Verification::inventory(currentTree.path(), rolesOf(Verification::legacyPolicy)),
                        PublicUpdateError::verification));
  EXPECT_TRUE(failsWith(Verification::inventory(legacyTree.path(), rolesOf(Verification::policy)),
                        PublicUpdateError::verification));
}

TEST_F(BundleInventoryTest, ABundleReachedThroughALinkFailsBeforeAnyFolderIsListed) {
  const ReleaseTree tree(folder() / "real");
  std::vector<fs::path> listed;
  const auto record = [&](const fs::path& listedFolder) { listed.push_back(listedFolder); };
  ASSERT_TRUE(Verification::inventory(tree.path(), tree.roles(), record));
  EXPECT_FALSE(listed.empty());

  listed.clear();
  fs::create_directory_symlink(tree.path().parent_path(), folder() / "through");
  fs::create_directory(folder() / "real/x");
  fs::create_symlink(tree.path(), folder() / "Linked.app");
  for (const auto& path : {folder() / "through/Tarnwick.app", folder() / "Linked.app"}) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(failsWith(Verification::inventory(path, tree.roles(), record), PublicUpdateError::verification));
  }
  EXPECT_TRUE(listed.empty());
  // The standard form of a path with "." and ".." is the bundle itself.
  EXPECT_TRUE(Verification::inventory(folder() / "real/x/../Tarnwick.app", tree.roles()));
}

TEST_F(BundleInventoryTest, ErrorsOfListingAndOfReadingALinkPassThrough) {
  const auto errorOf = [](const PublicUpdateResult<void>& result) {
    const auto* code = result ? nullptr : std::get_if<std::error_code>(&result.error());
    return code ? *code : std::error_code();
  };
  {
    const ReleaseTree tree(folder() / "no-helpers");
    fs::remove_all(tree / "Contents/Helpers");
    EXPECT_EQ(errorOf(tree.inventory()), std::error_code(ENOENT, std::generic_category()));
  }
  {
    const ReleaseTree tree(folder() / "no-link");
    fs::remove(tree / "Contents/MacOS/Quorvane");
    EXPECT_EQ(errorOf(tree.inventory()), std::error_code(ENOENT, std::generic_category()));
  }
}

}  // namespace
}  // namespace tw
