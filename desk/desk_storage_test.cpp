#include "desk/desk_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>

#include "desk/layout_restore_activity.hpp"
#include "desk/testing_desk_folder.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderChanged = "저장 대상 폴더가 변경되었습니다.";
constexpr const char* kUnreadable = "저장 대상을 읽지 못했습니다.";
constexpr const char* kInvalid = "저장 대상이 유효하지 않습니다.";
constexpr const char* kGrown = "저장 대상이 변경되었습니다.";
constexpr const char* kLockInvalid = "배치 저장소 잠금이 유효하지 않습니다.";
constexpr const char* kProfileChanged = "프로필이 변경되었습니다. 최신 상태를 확인해 주세요.";
constexpr const char* kSelectionChanged = "선택한 프로필이 변경되었습니다.";
constexpr const char* kNameMismatch = "프로필 이름이 저장 대상과 일치하지 않습니다.";
constexpr const char* kNotApprovedProfile = "승인한 프로필이 아닙니다.";
constexpr const char* kHomeProfile = R"({"name":"Home","positions":{},"aliases":{},"peers":[],"updatedAt":0})";

Profile profileNamed(const std::string& name) {
  Profile p;
  p.name = name;
  return p;
}

using testing::errorOf;
using testing::profileJson;

class DeskStorageTest : public ::testing::Test {
 protected:
  fs::path folder() const { return desk_.path(); }
  void write(const std::string& relative, const std::string& bytes) const { desk_.write(relative, bytes); }
  std::string read(const std::string& relative) const { return desk_.read(relative); }
  mode_t modeOf(const std::string& relative) const { return desk_.modeOf(relative); }
  void selectHome() const {
    write("preferences.json", R"({"name":"Home"})");
    write("profiles/Home.json", kHomeProfile);
  }

  DeskStorage store() {
    return DeskStorage(folder(), [this](const fs::path& base) { notified_.push_back(base); });
  }

  testing::DeskFolder desk_;
  std::vector<fs::path> notified_;
};

TEST_F(DeskStorageTest, RevisionIsTheDigestOfTheSelectedProfileFile) {
  EXPECT_EQ(*store().revision(), "empty");
  write("preferences.json", R"({"name":"Home"})");
  EXPECT_EQ(*store().revision(), "empty");
  EXPECT_EQ(store().shared("D")->revision, "empty");

  write("profiles/Home.json", kHomeProfile);
  constexpr const char* kDigest = "6dd0fd5b91fa7718addb6f23a80be73a820274432ac66f882db36b846c3ed7d2";
  EXPECT_EQ(*store().revision(), kDigest);
  EXPECT_EQ(store().shared("D")->revision, kDigest);
}

TEST_F(DeskStorageTest, ABrokenFileIsReportedByPositionNotByContent) {
  // The failure may travel to another Mac in a reply: it must not quote the file.
  write("preferences.json", R"({"name":"Home","peer":"secret-host)");
  const auto revision = store().revision();
  ASSERT_FALSE(revision);
  EXPECT_EQ(revision.error().kind, DeskStoreError::Kind::json);
  EXPECT_EQ(revision.error().message.find("secret"), std::string::npos) << revision.error().message;
  const auto target = store().captureSelectedProfileTarget();
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().kind, DeskStoreError::Kind::json);
  EXPECT_EQ(target.error().message.find("secret"), std::string::npos) << target.error().message;
}

TEST_F(DeskStorageTest, TheLockIsCreatedOwnerOnlyAndABadOneIsNeverRepaired) {
  ASSERT_TRUE(store().captureSelectedProfileTarget());
  EXPECT_EQ(modeOf("desk-edits"), 0700u);
  EXPECT_EQ(modeOf("desk-edits/.lock"), 0600u);
  EXPECT_EQ(fs::file_size(folder() / "desk-edits/.lock"), 0u);

  ASSERT_EQ(::chmod((folder() / "desk-edits/.lock").c_str(), 0644), 0);
  const DeskStorage s = store();
  EXPECT_EQ(errorOf(s.captureSelectedProfileTarget()), kLockInvalid);
  EXPECT_EQ(errorOf(s.captureProfileTarget("내 책상")), kLockInvalid);
  EXPECT_EQ(errorOf(s.commitProfile(profileNamed("A"), profileNamed("A"), std::nullopt)), kLockInvalid);
  EXPECT_EQ(modeOf("desk-edits/.lock"), 0644u);
  EXPECT_FALSE(fs::exists(folder() / "preferences.json"));

  ASSERT_EQ(::chmod((folder() / "desk-edits/.lock").c_str(), 0600), 0);
  ASSERT_EQ(::link((folder() / "desk-edits/.lock").c_str(), (folder() / "second").c_str()), 0);
  EXPECT_EQ(errorOf(s.captureSelectedProfileTarget()), kLockInvalid);

  fs::remove(folder() / "desk-edits/.lock");
  fs::create_symlink(folder() / "second", folder() / "desk-edits/.lock");
  EXPECT_EQ(errorOf(s.captureSelectedProfileTarget()), "배치 요청 저장소를 열지 못했습니다.");
}

TEST_F(DeskStorageTest, GuardedReadsAreBoundedAndSeeAChangeWhileReading) {
  const std::string name = R"({"name":"내 책상","pad":")";
  const std::string fullSize = name + std::string(16'777'216 - name.size() - 2, 'x') + "\"}";
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> prepare;
    std::function<void(const fs::path& file)> whileReading;
    std::optional<uid_t> owner;
    const char* expected;  // empty: read
  };
  const auto put = [](std::string bytes) {
    return [bytes](const fs::path& file) { std::ofstream(file, std::ios::binary) << bytes; };
  };
  const Case cases[] = {
      {"empty", put(""), {}, {}, kInvalid},
      {"one byte over", put(std::string(16'777'217, ' ')), {}, {}, kInvalid},
      {"exactly the limit", put(fullSize), {}, {}, ""},
      {"a second link",
       [&](const fs::path& file) {
         put("{}")(file);
         fs::create_hard_link(file, file.parent_path() / "other");
       },
       {},
       {},
       kInvalid},
      {"another owner", put(R"({"name":"내 책상"})"), {}, ::geteuid() + 1, kInvalid},
      {"a symbolic link",
       [&](const fs::path& file) {
         put(R"({"name":"내 책상"})")(file.parent_path() / "real");
         fs::create_symlink(file.parent_path() / "real", file);
       },
       {},
       {},
       kUnreadable},
      {"grows",
       put(R"({"name":"내 책상"})"),
       [](const fs::path& f) { std::ofstream(f, std::ios::app) << " "; },
       {},
       kGrown},
      {"shrinks", put(R"({"name":"내 책상"}  )"), [](const fs::path& f) { fs::resize_file(f, 3); }, {}, kUnreadable},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "preferences.json";
    c.prepare(file);
    DeskStorage s(dir.path().toStdString(), {});
    s.setFileChecks({c.owner, c.whileReading});
    const auto target = s.captureSelectedProfileTarget();
    EXPECT_EQ(errorOf(target), c.expected) << c.what;
    if (target) {
      EXPECT_EQ(target->preferences->size(), 16'777'216u) << c.what;
    }
  }
}

TEST_F(DeskStorageTest, TargetsNameOnlyTheSelectedStorableProfile) {
  const auto defaultTarget = store().captureProfileTarget("내 책상");
  ASSERT_TRUE(defaultTarget) << errorOf(defaultTarget);
  EXPECT_FALSE(defaultTarget->preferences);
  EXPECT_FALSE(defaultTarget->profile);
  EXPECT_EQ(defaultTarget->file, fs::canonical(folder()) / "profiles/내 책상.json");
  EXPECT_EQ(errorOf(store().captureProfileTarget("Office")), kSelectionChanged);
  EXPECT_EQ(errorOf(store().captureProfileTarget("Desk/2")), kNameMismatch);
  EXPECT_EQ(errorOf(store().captureProfileTarget("")), kNameMismatch);

  write("preferences.json", R"({"name":"Home"})");
  write("profiles/Home.json", profileJson("Office"));
  EXPECT_EQ(errorOf(store().captureProfileTarget("Home")), "프로필 내용과 저장 대상이 일치하지 않습니다.");
}

TEST_F(DeskStorageTest, ATargetHoldsWhileBothFilesKeepTheirBytes) {
  // Preferences are a whole profile record named after the selected profile.
  write("preferences.json", profileJson("Home"));
  auto target = store().captureSelectedProfileTarget();
  ASSERT_TRUE(target) << errorOf(target);

  write("preferences.json", profileJson("Home"));
  EXPECT_TRUE(store().requireProfileTarget(*target));
  write("profiles/Home.json", kHomeProfile);
  EXPECT_EQ(errorOf(store().requireProfileTarget(*target)), kProfileChanged);

  target = store().observeProfileTarget("Home");
  ASSERT_TRUE(target) << errorOf(target);
  const auto observed = store().observedProfile(*target);
  ASSERT_TRUE(observed && *observed);
  EXPECT_EQ((*observed)->name, "Home");
  EXPECT_EQ((**store().observedPreferences(*target)).name, "Home");
  EXPECT_EQ((**store().profile(*target)).name, "Home");

  write("profiles/Home.json", std::string(kHomeProfile) + " ");
  EXPECT_EQ(errorOf(store().requireObservedProfileTarget(*target)), kProfileChanged);
  EXPECT_EQ(errorOf(store().profile(*target)), kProfileChanged);
  write("preferences.json", R"({"name":"Office"})");
  EXPECT_EQ(errorOf(store().requireProfileTarget(*target)), kSelectionChanged);
}

TEST_F(DeskStorageTest, TargetsAreBoundToTheirFolder) {
  selectHome();
  const auto target = store().captureSelectedProfileTarget();
  ASSERT_TRUE(target);

  QTemporaryDir other;
  EXPECT_EQ(errorOf(DeskStorage(other.path().toStdString(), {}).requireProfileTarget(*target)),
            "승인한 저장소가 아닙니다.");

  // A folder whose profiles are reached through a link is not the folder approved.
  fs::rename(folder() / "profiles", folder() / "elsewhere");
  fs::create_directory_symlink(folder() / "elsewhere", folder() / "profiles");
  EXPECT_EQ(errorOf(store().captureSelectedProfileTarget()), kFolderChanged);

  const fs::path link = fs::path(other.path().toStdString()) / "link";
  fs::create_directory_symlink(folder(), link);
  EXPECT_EQ(errorOf(DeskStorage(link, {}).captureProfileTarget("Home")), kFolderChanged);
  EXPECT_EQ(errorOf(DeskStorage(link, {}).observeProfileTarget("Home")), kFolderChanged);
}

TEST_F(DeskStorageTest, CommitsWithoutATargetNameTheFileAfterTheProfile) {
  const DeskStorage s = store();
  ASSERT_TRUE(s.commitProfile(profileNamed("a/b"), profileNamed("a/b"), std::nullopt));
  EXPECT_TRUE(fs::exists(folder() / "profiles/ab.json"));
  EXPECT_EQ(modeOf("profiles"), 0700u);
  EXPECT_EQ(modeOf("profiles/ab.json"), 0600u);
  EXPECT_EQ(modeOf("preferences.json"), 0600u);
  ASSERT_EQ(notified_.size(), 1u);
  EXPECT_EQ(notified_[0], folder());

  ASSERT_TRUE(s.commitProfile(profileNamed("\u2605"), profileNamed("\u2605"), std::nullopt));
  EXPECT_TRUE(fs::exists(folder() / "profiles/내 책상.json"));
  // One profile is one file, whatever normal form its name arrives in.
  ASSERT_TRUE(s.commitProfile(profileNamed("Cafe\u0301"), profileNamed("Cafe\u0301"), std::nullopt));
  EXPECT_TRUE(fs::exists(folder() / "profiles/Caf\u00e9.json"));
  EXPECT_TRUE(s.captureProfileTarget("Caf\u00e9"));

  notified_.clear();
  ASSERT_TRUE(s.savePreferences(profileNamed("Home"), std::nullopt));
  EXPECT_TRUE(notified_.empty());
  EXPECT_EQ(json::parse(read("preferences.json"))->at("name"), "Home");
}

TEST_F(DeskStorageTest, CommitsWithATargetWriteOnlyTheApprovedProfile) {
  selectHome();
  const DeskStorage s = store();
  const auto captured = s.captureSelectedProfileTarget();
  ASSERT_TRUE(captured);
  const std::optional<DeskProfileTarget> target = *captured;
  const std::string before = read("profiles/Home.json");

  EXPECT_EQ(errorOf(s.commitProfile(profileNamed("Office"), profileNamed("Home"), target)), kNotApprovedProfile);
  EXPECT_EQ(errorOf(s.savePreferences(profileNamed("Office"), target)), kNotApprovedProfile);
  const auto refuse = [] {
    return DeskResult<void>(Unexpected{DeskStoreError(DeskStoreError::Kind::admission, "no")});
  };
  const auto refused = s.commitProfile(profileNamed("Home"), profileNamed("Home"), target, refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DeskStoreError(DeskStoreError::Kind::admission, "no"));
  EXPECT_EQ(read("profiles/Home.json"), before);
  EXPECT_TRUE(notified_.empty());

  Profile home = profileNamed("Home");
  home.aliases["edid:1:2:3"] = "Desk";
  const auto fresh = s.commitProfile(home, profileNamed("Home"), target);
  ASSERT_TRUE(fresh && *fresh) << errorOf(fresh);
  EXPECT_EQ((*fresh)->profile, read("profiles/Home.json"));
  EXPECT_EQ(notified_.size(), 1u);
  // The old target no longer holds; the fresh one does.
  EXPECT_EQ(errorOf(s.requireProfileTarget(*target)), kProfileChanged);
  EXPECT_TRUE(s.requireProfileTarget(**fresh));
}

TEST_F(DeskStorageTest, SavingTheSamePreferencesWithANewStampKeepsTheFileAndItsTargets) {
  selectHome();
  const DeskStorage s = store();
  Profile preferences = profileNamed("Home");
  preferences.updatedAt = Date{10};
  ASSERT_TRUE(s.savePreferences(preferences, std::nullopt));
  const std::string saved = read("preferences.json");
  const auto target = s.captureSelectedProfileTarget();
  ASSERT_TRUE(target) << errorOf(target);

  preferences.updatedAt = Date{20};
  const auto kept = s.savePreferences(preferences, *target);
  ASSERT_TRUE(kept && *kept) << errorOf(kept);
  EXPECT_EQ(read("preferences.json"), saved);
  EXPECT_TRUE(s.requireProfileTarget(*target));

  preferences.aliases["edid:1:2:3"] = "Desk";
  ASSERT_TRUE(s.savePreferences(preferences, **kept));
  EXPECT_EQ(json::parse(read("preferences.json"))->at("aliases").at("edid:1:2:3"), "Desk");
  EXPECT_EQ(json::parse(read("preferences.json"))->at("updatedAt"), 20);
  EXPECT_EQ(errorOf(s.requireProfileTarget(*target)), kProfileChanged);
}

// Screens for the shared desk: `id` names the display, `physicalID` the monitor.
json::Json screenJson(const std::string& uuid, const std::string& physicalID, bool verified) {
  Screen s;
  s.device = "mac";
  s.uuid = uuid;
  s.physicalID = physicalID;
  s.name = uuid;
  s.verifiedIdentity = verified;
  return s.toJson();
}

TEST_F(DeskStorageTest, SharedDeskOfAnEmptyFolder) {
  const auto desk = store().shared("D");
  ASSERT_TRUE(desk) << errorOf(desk);
  EXPECT_EQ(desk->deviceID, "D");
  EXPECT_EQ(desk->revision, "empty");
  EXPECT_FALSE(desk->profile || desk->layoutRestoreID);
  EXPECT_TRUE(desk->records.empty());
  EXPECT_TRUE(desk->identities.physicalIDsByDisplay.empty());
  EXPECT_EQ(desk->capabilities,
            (std::vector<std::string>{"automatic-restore-v1", "identity-pairing-v1", "offline-identity-pairing-v1",
                                      "helperless-identity-pairing-v1", "physical-layout-v1",
                                      "deferred-display-edits-v1", "shared-settings-v2", "shared-names-v1"}));
  EXPECT_FALSE(fs::exists(folder() / "desk-edits"));  // no lock taken

  // A restore running in the folder is named.
  const auto restore = LayoutRestoreActivity::start(folder());
  ASSERT_TRUE(restore);
  EXPECT_EQ(store().shared("D")->layoutRestoreID, restore->id());
}

TEST_F(DeskStorageTest, SharedDeskIgnoresOnlyABrokenLastSave) {
  write("last-save.json", "{");
  EXPECT_TRUE(store().shared("D"));
  write("known-screens.json", "{}");
  EXPECT_EQ(store().shared("D").error().kind, DeskStoreError::Kind::json);
  fs::remove(folder() / "known-screens.json");
  write("display-identities.json", "[]");
  EXPECT_EQ(store().shared("D").error().kind, DeskStoreError::Kind::json);
}

TEST_F(DeskStorageTest, SharedDeskKeepsOneRecordPerMonitor) {
  json::Json profile = json::Json::parse(profileJson("Home"));
  profile["screenRecords"] = {{"edid:9:9:9", screenJson("A", "edid:9:9:9", true)},
                              {"edid:5:5:5", screenJson("B", "edid:5:5:5", true)}};
  profile["identityBindings"] = {{"mac/Z", "edid:7:7:7"}};
  write("preferences.json", R"({"name":"Home"})");
  write("profiles/Home.json", profile.dump());
  json::Json lastSave = {{"after", {screenJson("B", "edid:5:5:5", true)}}};
  lastSave["after"][0]["name"] = "B again";
  write("last-save.json", lastSave.dump());
  // An unidentified screen of another display claims A's monitor; C is new,
  // reported with a generic name by a Mac that cannot describe it.
  json::Json known = json::Json::array({screenJson("X", "edid:9:9:9", false), screenJson("C", "edid:1:1:1", true)});
  known[1]["name"] = "디스플레이";
  write("known-screens.json", known.dump());
  write("display-metadata.json", R"({"displays":{"mac/C":{"name":"Studio"}}})");

  const auto desk = store().shared("D");
  ASSERT_TRUE(desk) << errorOf(desk);
  ASSERT_EQ(desk->records.size(), 3u);
  EXPECT_EQ(desk->records[0].uuid, "C");
  EXPECT_EQ(desk->records[0].name, "Studio");
  EXPECT_EQ(desk->metadata.displays.at("mac/B").name, "B again");
  EXPECT_EQ(desk->records[1].name, "B again");
  EXPECT_EQ(desk->records[2].uuid, "A");
  EXPECT_TRUE(desk->identities.physicalIDsByDisplay.at("mac/Z").contains("edid:7:7:7"));
  EXPECT_TRUE(desk->identities.physicalIDsByDisplay.at("mac/C").contains("edid:1:1:1"));
  EXPECT_EQ(desk->profile->screenRecords->size(), 2u);  // a profile with records keeps its own

  profile.erase("screenRecords");
  write("profiles/Home.json", profile.dump());
  const auto offered = store().shared("D");
  ASSERT_TRUE(offered && offered->profile->screenRecords);
  EXPECT_EQ(offered->profile->screenRecords->size(), 3u);
  EXPECT_EQ(read("profiles/Home.json"), profile.dump());
}

}  // namespace
}  // namespace tw
