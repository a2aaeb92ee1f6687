#include "contracts/shortcut_settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/uuid_text.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOtherWriter = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
constexpr const char* kDefaultsRevision = "6b0ab8b27820fb38c4a0b38e34dfb8d0142572318ef42f5c208d1432b0b37d59";
constexpr uint64_t kLargestClock = 18'446'744'073'709'551'613ULL;  // 2^64 - 3

class ShortcutSettingsStoreTest : public ::testing::Test {
 public:
  std::string dir() const { return dir_.path().toStdString() + "/data"; }
  std::string path(const char* name) const { return dir() + "/" + name; }
  ShortcutSettingsStore store() const { return ShortcutSettingsStore(dir()); }

  void write(const char* name, const std::string& text, mode_t mode = 0600) const {
    fs::create_directories(dir());
    std::ofstream(path(name), std::ios::trunc | std::ios::binary) << text;
    ::chmod(path(name).c_str(), mode);
  }
  std::string contents(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  json::Json file() const { return json::Json::parse(contents("shortcut-settings.json")); }

  // A settings file holding `settings` under another store's writer.
  void writeRecord(const ShortcutSettings& settings) const {
    write("shortcut-settings.json", json::encode(ShortcutSettingsStore::Record{kOtherWriter, settings}));
  }

  QTemporaryDir dir_;
};

ShortcutSettings oneSwitch(const char* name, bool value, uint64_t clock, const std::string& writer = kOtherWriter) {
  ShortcutSettings settings;
  settings.fields[name] = ShortcutSettingValue{value, clock, writer};
  return settings;
}

TEST_F(ShortcutSettingsStoreTest, AMissingFolderSnapshotsTheDefaultsAndCreatesNothing) {
  auto snapshot = store().snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->revision, kDefaultsRevision);
  EXPECT_EQ(snapshot->values, (std::map<std::string, bool>{{"local", true},
                                                           {"all", true},
                                                           {"focus", false},
                                                           {"arrows", true},
                                                           {"reset", true},
                                                           {"dismiss", true},
                                                           {"dismissControlEscape", false}}));
  EXPECT_FALSE(snapshot->target.device);
  EXPECT_FALSE(snapshot->target.inode);
  EXPECT_FALSE(snapshot->target.record);
  EXPECT_EQ(snapshot->target.legacy, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(store().requireTarget(snapshot->target));
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ShortcutSettingsStoreTest, TheOlderFilesAreTakenOverOnce) {
  write("mac-power-shortcuts.json", R"({"local":false,"x":true})");
  write("screen-rotation-shortcuts.json", R"({"local":true,"arrows":false})");
  auto snapshot = store().snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->values.at("local"));
  EXPECT_FALSE(snapshot->values.at("arrows"));
  EXPECT_FALSE(fs::exists(path("shortcut-settings.json")));

  auto read = store().read();
  ASSERT_TRUE(read) << read.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(path("shortcut-settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto stored = file();
  const std::string writer = stored["writer"].get<std::string>();
  EXPECT_TRUE(isUuidText(writer, UuidCase::upper)) << writer;
  EXPECT_EQ(*read, oneSwitch("local", true, 0, writer).merging(oneSwitch("arrows", false, 0, writer)));
  EXPECT_EQ(ShortcutSettings::fromJson(stored["settings"]), *read);
  // The older files are never changed and no longer read.
  write("screen-rotation-shortcuts.json", R"({"local":false})");
  EXPECT_EQ(store().read().value(), *read);
  EXPECT_EQ(store().snapshot()->values.at("local"), true);
}

TEST_F(ShortcutSettingsStoreTest, AReadOfAnEmptyFolderWritesAWriterAndNoEntries) {
  fs::create_directories(dir());
  auto read = store().read();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->fields.empty());
  EXPECT_TRUE(isUuidText(file()["writer"].get<std::string>(), UuidCase::upper));
  EXPECT_EQ(file()["settings"], json::Json::parse(R"({"fields":{}})"));
}

TEST_F(ShortcutSettingsStoreTest, EditsAdvanceTheClockPastEverythingStored) {
  auto first = store().edit({{ShortcutSetting::local, false}});
  ASSERT_TRUE(first) << first.error().message;
  const std::string writer = file()["writer"].get<std::string>();
  EXPECT_EQ(first->fields.at("local"), (ShortcutSettingValue{false, 1, writer}));
  auto second = store().edit({{ShortcutSetting::all, false}, {ShortcutSetting::focus, true}});
  EXPECT_EQ(second->fields.at("all"), (ShortcutSettingValue{false, 2, writer}));
  EXPECT_EQ(second->fields.at("focus"), (ShortcutSettingValue{true, 2, writer}));

  ASSERT_TRUE(store().merge(oneSwitch("reset", false, 7)));
  auto third = store().edit({{ShortcutSetting::arrows, false}});
  EXPECT_EQ(third->fields.at("arrows").clock, 8u);
  EXPECT_EQ(third->fields.at("reset"), (ShortcutSettingValue{false, 7, kOtherWriter}));
  EXPECT_EQ(file()["writer"], writer);

  // A clock above 2^53 survives the round trip through the file.
  const uint64_t big = (1ULL << 53) + 1;
  ASSERT_TRUE(store().merge(oneSwitch("dismiss", true, big)));
  EXPECT_EQ(store().read()->fields.at("dismiss").clock, big);
}

TEST_F(ShortcutSettingsStoreTest, AMergeThatChangesNothingLeavesTheFileAlone) {
  ASSERT_TRUE(store().merge(oneSwitch("local", false, 3)));
  const std::string before = contents("shortcut-settings.json");
  struct stat st {};
  ASSERT_EQ(::stat(path("shortcut-settings.json").c_str(), &st), 0);
  const timespec modified = st.st_mtim;
  ::usleep(20'000);  // a rewrite would show a later modification time

  auto merged = store().merge(oneSwitch("local", false, 3));
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, oneSwitch("local", false, 3));
  EXPECT_EQ(contents("shortcut-settings.json"), before);
  ASSERT_EQ(::stat(path("shortcut-settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, modified.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, modified.tv_nsec);

  auto invalid = store().merge(oneSwitch("Local", true, 9));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "단축키 설정 형식이 올바르지 않습니다.");
  EXPECT_EQ(contents("shortcut-settings.json"), before);
}

TEST_F(ShortcutSettingsStoreTest, EditsThatWouldOverflowOrAreRefusedWriteNothing) {
  writeRecord(oneSwitch("local", true, kLargestClock));
  const std::string before = contents("shortcut-settings.json");
  const auto refusedAdmission = [] { return Expected<void, QuorvaneError>(Unexpected{QuorvaneError("거절")}); };
  struct Case {
    const char* name;
    std::function<Expected<void, QuorvaneError>()> call;
    const char* message;
  };
  const Case cases[] = {
      {"clock past the largest valid one",
       [&] {
         auto r = store().edit({{ShortcutSetting::all, false}});
         return r ? Expected<void, QuorvaneError>() : Unexpected{r.error()};
       },
       "단축키 설정 형식이 올바르지 않습니다."},
      {"stale expected revision",
       [&] {
         auto r = store().edit({{ShortcutSetting::all, false}}, "0000");
         return r ? Expected<void, QuorvaneError>() : Unexpected{r.error()};
       },
       "다른 기기에서 단축키 설정이 변경되었습니다."},
      {"optimistic edit without changes",
       [&] {
         auto r = store().editSnapshot({}, store().snapshot()->target);
         return r ? Expected<void, QuorvaneError>() : Unexpected{r.error()};
       },
       "단축키 변경 내용이 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(contents("shortcut-settings.json"), before);
  }

  writeRecord(oneSwitch("local", true, 4));
  const std::string small = contents("shortcut-settings.json");
  auto denied = store().edit({{ShortcutSetting::all, false}}, std::nullopt, refusedAdmission);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "거절");
  auto target = store().snapshot()->target;
  auto deniedSnapshot = store().editSnapshot({{ShortcutSetting::all, false}}, target, refusedAdmission);
  ASSERT_FALSE(deniedSnapshot);
  EXPECT_EQ(deniedSnapshot.error().message, "거절");
  EXPECT_EQ(contents("shortcut-settings.json"), small);
}

TEST_F(ShortcutSettingsStoreTest, OptimisticEditsHoldOnlyWhileTheFilesAreAsSeen) {
  const char* kStale = "단축키 설정이 변경되었습니다. 최신 상태를 확인해 주세요.";
  // Taken before the settings file existed: the older file must stay as it was.
  write("mac-power-shortcuts.json", R"({"arrows":false})");
  auto before = store().snapshot();
  ASSERT_TRUE(before);
  write("mac-power-shortcuts.json", R"({"arrows":true})");
  auto changedLegacy = store().editSnapshot({{ShortcutSetting::all, false}}, before->target);
  ASSERT_FALSE(changedLegacy);
  EXPECT_EQ(changedLegacy.error().message, kStale);
  EXPECT_FALSE(fs::exists(path("shortcut-settings.json")));

  // Unchanged: the older values and the change are written in one save.
  auto fresh = store().snapshot();
  auto edited = store().editSnapshot({{ShortcutSetting::all, false}}, fresh->target);
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_FALSE(edited->values.at("all"));
  EXPECT_TRUE(edited->values.at("arrows"));
  EXPECT_EQ(edited->target.record, contents("shortcut-settings.json"));
  const auto settings = store().read().value();
  EXPECT_EQ(settings.fields.at("arrows").clock, 0u);
  EXPECT_EQ(settings.fields.at("all").clock, 1u);
  EXPECT_EQ(*store().snapshot(), *edited);

  // A settings-page edit in between makes the old target stale.
  ASSERT_TRUE(store().edit({{ShortcutSetting::reset, false}}));
  const std::string afterEdit = contents("shortcut-settings.json");
  auto stale = store().editSnapshot({{ShortcutSetting::local, false}}, edited->target);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, kStale);
  EXPECT_EQ(store().requireTarget(edited->target).error().message, kStale);
  EXPECT_EQ(contents("shortcut-settings.json"), afterEdit);
}

TEST_F(ShortcutSettingsStoreTest, UntrustedLockFilesStopEveryLockedCall) {
  for (const auto& [name, text, mode] : {std::tuple{"mode 0644", "", 0644}, std::tuple{"not empty", "x", 0600}}) {
    SCOPED_TRACE(name);
    write(".shortcut-settings.lock", text, static_cast<mode_t>(mode));
    const std::string message = "단축키 저장소 잠금이 유효하지 않습니다.";
    EXPECT_EQ(store().read().error().message, message);
    EXPECT_EQ(store().snapshot().error().message, message);
    EXPECT_EQ(store().merge(oneSwitch("local", true, 1)).error().message, message);
    EXPECT_EQ(store().edit({{ShortcutSetting::local, true}}).error().message, message);
    EXPECT_FALSE(fs::exists(path("shortcut-settings.json")));
  }
}

TEST_F(ShortcutSettingsStoreTest, SnapshotsRefuseFilesThatReadsStillTake) {
  const std::string valid = json::encode(ShortcutSettingsStore::Record{kOtherWriter, oneSwitch("local", false, 2)});
  const char* kInvalid = "단축키 설정 파일이 유효하지 않습니다.";
  struct Case {
    const char* name;
    std::function<void(ShortcutSettingsStoreTest&)> prepare;
  };
  const Case cases[] = {
      {"larger than 256 KiB",
       [&](ShortcutSettingsStoreTest& t) {
         // Trailing white space keeps the JSON valid.
         std::string padded = valid + std::string(262'145 - valid.size(), ' ');
         t.write("shortcut-settings.json", padded);
       }},
      {"symbolic link",
       [&](ShortcutSettingsStoreTest& t) {
         t.write("elsewhere.json", valid);
         ASSERT_EQ(::symlink(t.path("elsewhere.json").c_str(), t.path("shortcut-settings.json").c_str()), 0);
       }},
      {"second hard link",
       [&](ShortcutSettingsStoreTest& t) {
         t.write("shortcut-settings.json", valid);
         ASSERT_EQ(::link(t.path("shortcut-settings.json").c_str(), t.path("second.json").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    c.prepare(*this);
    auto snapshot = store().snapshot();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().message, kInvalid);
    auto read = store().read();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, oneSwitch("local", false, 2));
  }

  fs::remove_all(dir());
  write("shortcut-settings.json", "");
  EXPECT_EQ(store().snapshot().error().message, kInvalid);
  auto read = store().read();
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message, kInvalid);
  EXPECT_EQ(contents("shortcut-settings.json"), "");  // never repaired
}

}  // namespace
}  // namespace tw
