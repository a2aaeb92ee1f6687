#include "app/local_mcp/local_mcp_prepared_scope.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cctype>
#include <functional>

#include "desk/desk_storage.hpp"
#include "desk/testing_desk_folder.hpp"
#include "remote/checks/testing_control_checks.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::kFirstDisplay;
using testing::kOwner;
using testing::kSecondDisplay;
using testing::ownerScreen;

constexpr const char* kForbidden = "forbidden";
constexpr const char* kProfileChanged = "프로필이 변경되었습니다. 최신 상태를 확인해 주세요.";
constexpr const char* kOtherStorage = "승인한 저장소가 아닙니다.";

ControlWorkPublicationIdentity workBeside(std::vector<std::string> physical) {
  auto identity = testing::validWorkIdentity();
  identity.physicalDisplayUUIDs = std::move(physical);
  return identity;
}

// The live state an approval presents, and the two flags it derives.
struct Facts {
  fs::path storage;
  std::string profileName = "Home";
  std::vector<ControlPublicationScreen> screens = testing::ownerScreens();
  std::optional<ControlWorkPublicationIdentity> work = workBeside({kFirstDisplay, kSecondDisplay});
  std::set<std::string> selected = {std::string(kOwner) + "/" + kFirstDisplay};
  bool requiresProfile = true;
  bool requiresWork = true;
};

class LocalMCPPreparedScopeTest : public ::testing::Test {
 protected:
  LocalMCPPreparedScopeTest() {
    desk_.write("preferences.json", R"({"name":"Home"})");
    desk_.write("profiles/Home.json", testing::profileJson("Home"));
  }

  // Captures the default facts, lets `change` alter them (and the disk),
  // then checks; the failure's text, empty when the check passed.
  std::string check(const std::function<void(Facts&)>& change,
                    const std::function<LocalMCPPreparedScope(const Facts&)>& make = {}) {
    Facts facts{desk_.path()};
    const auto scope = make ? make(facts)
                            : LocalMCPPreparedScope::capture(facts.storage, facts.profileName, facts.screens, facts.work);
    change(facts);
    const auto result = scope.require(facts.storage, facts.profileName, facts.screens, facts.work, facts.selected,
                                      facts.requiresProfile, facts.requiresWork);
    return result ? std::string() : result.error().text();
  }

  testing::DeskFolder desk_;
  QTemporaryDir elsewhere_;
};

TEST_F(LocalMCPPreparedScopeTest, CaptureRecordsTheResolvedStorageAndSortsTheScreens) {
  const fs::path indirect = desk_.path() / "profiles" / "..";
  auto screens = testing::ownerScreens();
  std::swap(screens[0], screens[1]);
  const auto scope = LocalMCPPreparedScope::capture(indirect, "Home", screens, std::nullopt);
  EXPECT_EQ(scope.storage(), fs::canonical(desk_.path()).string());
  EXPECT_EQ(scope.screens(), testing::ownerScreens());
  EXPECT_TRUE(scope.profileTarget());

  // A profile that cannot be observed is not an error, only an absent target.
  EXPECT_FALSE(LocalMCPPreparedScope::capture(desk_.path(), "Office", screens, std::nullopt).profileTarget());
}

TEST_F(LocalMCPPreparedScopeTest, IdentitiesKeepOnlyWhatNamesAScreen) {
  const auto identities = LocalMCPPreparedScope::identities({ownerScreen(kSecondDisplay, 2, 90), ownerScreen(kFirstDisplay, 1, 0)});
  EXPECT_EQ(identities, (std::vector{ownerScreen(kFirstDisplay, std::nullopt, std::nullopt),
                                     ownerScreen(kSecondDisplay, std::nullopt, std::nullopt)}));
}

TEST_F(LocalMCPPreparedScopeTest, RequireRefusesExactlyTheChangesThatMatter) {
  const fs::path link = fs::path(elsewhere_.path().toStdString()) / "link";
  fs::create_directory_symlink(desk_.path(), link);
  std::string otherCase = desk_.path().filename().string();
  for (char& c : otherCase) c = std::isupper(c) ? std::tolower(c) : std::toupper(c);
  const auto clearFlags = [](Facts& f) { f.requiresProfile = f.requiresWork = false; };
  const auto withoutWork = [](const Facts& f) {
    return LocalMCPPreparedScope::capture(f.storage, f.profileName, f.screens, std::nullopt);
  };

  struct Row {
    const char* name;
    std::function<void(Facts&)> change;
    std::string expected;
    std::function<LocalMCPPreparedScope(const Facts&)> make = {};
  };
  const std::vector<Row> rows = {
      {"unchanged", [](Facts&) {}, ""},
      {"storage through a link", [&](Facts& f) { clearFlags(f); f.storage = link; }, ""},
      {"storage with a dot-dot part", [](Facts& f) { f.storage = f.storage / "profiles" / ".."; }, ""},
      {"storage in other letter case", [&](Facts& f) { clearFlags(f); f.storage = f.storage.parent_path() / otherCase; },
       kForbidden},
      {"selected screen not captured", [](Facts& f) { f.selected.insert("d2/X"); }, kForbidden},
      {"nothing selected", [](Facts& f) { f.selected.clear(); }, ""},
      {"flags clear, other profile", [&](Facts& f) { clearFlags(f); f.profileName = "Office"; }, ""},
      {"flags clear, other screens", [&](Facts& f) { clearFlags(f); f.screens.pop_back(); }, ""},
      {"flags clear, two screens with one id",
       [&](Facts& f) { clearFlags(f); f.screens[1] = f.screens[0]; }, kForbidden},
      {"other profile name", [](Facts& f) { f.profileName = "Office"; }, kForbidden},
      {"profile not observed at capture", [](Facts&) {}, kForbidden,
       [](const Facts& f) { return LocalMCPPreparedScope::capture(f.storage / "missing", "Home", f.screens, f.work); }},
      {"display number and rotation changed",
       [](Facts& f) { f.screens = {ownerScreen(kFirstDisplay, 7, 180), ownerScreen(kSecondDisplay, std::nullopt, 270)}; },
       ""},
      {"screen added",
       [](Facts& f) { f.screens.push_back(ownerScreen("11111111-2222-4333-8444-555555555555", 3, 0)); }, kForbidden},
      {"screen removed", [](Facts& f) { f.screens.pop_back(); }, kForbidden},
      {"new display UUID under one screen id", [](Facts& f) { f.screens[1].displayUUID = kFirstDisplay; }, kForbidden},
      {"profile file replaced",
       [&](Facts&) { desk_.write("profiles/Home.json", testing::profileJson("Home") + " "); }, kProfileChanged},
      {"target of another folder", [](Facts&) {}, kOtherStorage,
       [&](const Facts& f) {
         testing::DeskFolder other;
         other.write("preferences.json", R"({"name":"Home"})");
         other.write("profiles/Home.json", testing::profileJson("Home"));
         auto target = DeskStorage(other.path()).observeProfileTarget("Home");
         EXPECT_TRUE(target);
         return LocalMCPPreparedScope(fs::canonical(f.storage).string(), "Home", *target, f.screens, f.work);
       }},
      {"profile only: no work identity needed", [](Facts& f) { f.requiresWork = false; f.work.reset(); }, ""},
      {"no work identity captured", [](Facts&) {}, kForbidden, withoutWork},
      {"no work identity now", [](Facts& f) { f.work.reset(); }, kForbidden},
      {"another work identity now", [](Facts& f) { f.work->height = 1200; }, kForbidden},
      {"screens in another order", [](Facts& f) { std::swap(f.screens[0], f.screens[1]); }, ""},
      {"work beside other displays", [](Facts& f) { f.work = workBeside({kFirstDisplay}); }, kForbidden,
       [](const Facts& f) {
         return LocalMCPPreparedScope::capture(f.storage, f.profileName, f.screens, workBeside({kFirstDisplay}));
       }},
      {"invalid work identity", [](Facts& f) { f.work->machineID = "x"; }, "storage",
       [](const Facts& f) {
         auto work = *f.work;
         work.machineID = "x";
         return LocalMCPPreparedScope::capture(f.storage, f.profileName, f.screens, work);
       }},
  };
  for (const auto& row : rows) {
    desk_.write("profiles/Home.json", testing::profileJson("Home"));
    EXPECT_EQ(check(row.change, row.make), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace tw
