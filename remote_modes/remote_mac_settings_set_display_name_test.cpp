#include <sys/stat.h>

#include "platform/runtime/files/testing_files.hpp"
#include "remote_modes/testing_remote_settings.hpp"

namespace tw::testing {
namespace {

class RemoteSetDisplayName : public RemoteSettingsTest {
 protected:
  Outcome rename(RemoteJSON::Object arguments) { return runWrite("setDisplayName", std::move(arguments)); }

  static RemoteJSON::Object renaming(std::string name, std::string expected = "Display U1") {
    return {{"screenID", "D1/U1"}, {"expected", std::move(expected)}, {"name", std::move(name)}};
  }

  std::string profileBytes() { return fileContents(model().profileFile("내 책상")); }
  ino_t profileInode() {
    struct stat status {};
    EXPECT_EQ(::stat(model().profileFile("내 책상").c_str(), &status), 0);
    return status.st_ino;
  }
  bool free() { return !model().remoteTransactionID && !model().processingDeskRequest && !model().remoteProfileTarget; }

  static std::string nameIn(const Outcome& outcome) { return outcome->at("screens").at(0).at("name"); }
};

TEST_F(RemoteSetDisplayName, RefusedArgumentsAreConflictsAndWriteNothing) {
  std::string longest;
  for (int i = 0; i < 341; ++i) longest += "가";
  longest += "a";
  ASSERT_EQ(longest.size(), 1024u);
  struct Case {
    std::string label;
    RemoteJSON::Object arguments;
  };
  const std::vector<Case> cases = {
      {"stale expected", renaming("Left", "Old name")},
      {"1025 bytes", renaming(longest + "a")},
      {"zero-width space", renaming("Le\u200Bft")},
      {"bell", renaming("Le\aft")},
      {"line break, though trimming would take it", renaming("Left\n")},
      {"tag character outside the basic plane", renaming("Le\U000E0001ft")},
      {"missing name", {{"screenID", "D1/U1"}, {"expected", "Display U1"}}},
      {"number as name", {{"screenID", "D1/U1"}, {"expected", "Display U1"}, {"name", 7}}},
      {"unknown display", {{"screenID", "D1/U9"}, {"expected", "Display U1"}, {"name", "Left"}}},
  };
  const std::string bytes = profileBytes();
  const ino_t inode = profileInode();
  for (const auto& entry : cases) {
    EXPECT_EQ(failureOf(rename(entry.arguments)), RemoteFailure::conflict) << entry.label;
    EXPECT_EQ(profileBytes(), bytes) << entry.label;
    EXPECT_EQ(profileInode(), inode) << entry.label;
    EXPECT_TRUE(free()) << entry.label;
  }

  const auto accepted = rename(renaming(longest));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(nameIn(accepted), longest);
}

TEST_F(RemoteSetDisplayName, ARenameIsCommittedTrimmedAndTheOwnNameOrSpacesRemoveTheAlias) {
  const auto renamed = rename(renaming("  Left   "));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(nameIn(renamed), "Left");
  EXPECT_EQ(renamed->at("screens").at(0).at("screenID"), "D1/U1");
  EXPECT_EQ(RemoteJSON::Value::parse(profileBytes())["aliases"], RemoteJSON::Value({{"edid:D1:U1", "Left"}}));
  EXPECT_TRUE(free());

  std::string current = "Left";
  for (const std::string name : {"Display U1", "   "}) {
    ASSERT_TRUE(rename(renaming("Left", current))) << name;
    const auto removed = rename(renaming(name, "Left"));
    ASSERT_TRUE(removed) << name << ": " << removed.error();
    EXPECT_EQ(nameIn(removed), "Display U1") << name;
    current = nameIn(removed);
    EXPECT_EQ(RemoteJSON::Value::parse(profileBytes())["aliases"], RemoteJSON::Value::object()) << name;
    EXPECT_TRUE(free()) << name;
  }
}

TEST_F(RemoteSetDisplayName, AFailureFollowingTheDeskKeepsTheCommittedNames) {
  auto given = ModelTest::environment();
  given.services.synchronizeDesk = [](QuorvaneModel&, ControlContext) -> QCoro::Task<Expected<void, ModelError>> {
    co_return Unexpected{ModelError(RemoteFailure::storage)};
  };
  reset(std::move(given));
  EXPECT_EQ(failureOf(rename(renaming("Left"))), RemoteFailure::storage);
  EXPECT_EQ(RemoteJSON::Value::parse(profileBytes())["aliases"], RemoteJSON::Value({{"edid:D1:U1", "Left"}}));
  EXPECT_TRUE(free());
}

}  // namespace
}  // namespace tw::testing
