#include "dispatcher/display_result_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "dispatcher/testing_publication.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// A display change that did what its plan promised, on this Mac with two
// displays: each row breaks one of the checks.
class DisplayResultCheck : public PublicationTest {
 protected:
  void SetUp() override {
    PublicationTest::SetUp();
    auto published = publish(setDisplay());
    ASSERT_TRUE(published) << published.error();
    context_ = std::move(*published);
    ASSERT_TRUE(context_.publicationPlan);
    plan_ = *context_.publicationPlan;
    ASSERT_EQ(plan_.screens.size(), 2u);
    for (const auto& screen : plan_.screens) {
      DisplaySettingsInventory inventory;
      inventory.screenID = screen.screenID;
      inventory.displayUUID = screen.displayUUID;
      inventory.name = "Panel";
      inventories_.push_back(inventory);
      online_.insert(screen.displayUUID);
    }
    storeProfile(R"({"name":")" + model_->profileName.get() + R"(","positions":{},"peers":[],"updatedAt":0,"aliases":{}})");
    auto target = DeskStorage(model_->storage).captureProfileTarget(model_->profileName.get());
    ASSERT_TRUE(target) << target.error().message;
    target_ = *target;
    sources_.console = [this] { return console_ ? *console_ : console(); };
    sources_.onlineDisplays = [this]() -> Expected<std::set<std::string>, RemoteError> { return online_; };
  }

  void storeProfile(const std::string& bytes) const {
    const auto file = model_->profileFile(model_->profileName.get());
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }

  Expected<void, RemoteError> check() const {
    return requireDisplayResult(inventories_, plan_, target_, *model_, context_, sources_);
  }


 public:
  struct BrokenCheck {
    const char* name;
    std::function<void(DisplayResultCheck&)> breakIt;
  };
  // One row per check of the result, each broken on its own.
  static const std::vector<BrokenCheck>& brokenChecks() {
    static const std::vector<BrokenCheck> rows = {
      {"a plan for another action",
       [](DisplayResultCheck& t) {
         t.plan_.action = "setLayout";
         t.context_.publicationPlan = t.plan_;
       }},
      {"a context plan that differs", [](DisplayResultCheck& t) { t.context_.publicationPlan->commandDigest = "other"; }},
      {"no plan in the context", [](DisplayResultCheck& t) { t.context_.publicationPlan.reset(); }},
      {"another profile name", [](DisplayResultCheck& t) { t.model_->profileName = "다른 책상"; }},
      {"two devices mapped to this Mac", [](DisplayResultCheck& t) { t.model_->addresses["mac-b"] = ""; }},
      {"a plan of two screens with one inventory", [](DisplayResultCheck& t) { t.inventories_.pop_back(); }},
      {"two inventories with one screen ID",
       [](DisplayResultCheck& t) { t.inventories_[1].screenID = t.inventories_[0].screenID; }},
      {"two inventories with one display UUID",
       [](DisplayResultCheck& t) { t.inventories_[1].displayUUID = t.inventories_[0].displayUUID; }},
      {"an inventory of a display outside the plan",
       [](DisplayResultCheck& t) { t.inventories_[1].screenID = std::string(kDevice) + "/" + uuidAt(7); }},
      {"an inventory mirroring a display outside the plan",
       [](DisplayResultCheck& t) { t.inventories_[1].mirrorsDisplayUUID = uuidAt(7); }},
      {"a plan screen of another owner",
       [](DisplayResultCheck& t) {
         t.plan_.screens[1].ownerID = "mac-b";
         t.context_.publicationPlan = t.plan_;
       }},
      {"no shared grant", [](DisplayResultCheck& t) { t.context_.sharedGrant.reset(); }},
      {"a changed console",
       [](DisplayResultCheck& t) {
         RemoteConsoleScope changed = t.console();
         changed.sessionID += "-other";
         t.console_ = changed;
       }},
      {"a grant that refuses the publication", [](DisplayResultCheck& t) { t.context_.sharedGrant->actions.erase("setDisplay"); }},
      {"the profile file changed",
       [](DisplayResultCheck& t) {
         t.storeProfile(R"({"name":")" + t.model_->profileName.get() + R"(","positions":{},"peers":[],"updatedAt":1,"aliases":{}})");
       }},
      {"the storage folder replaced by the same files (new inode)",
       [](DisplayResultCheck& t) {
         const fs::path folder = t.storage_;
         const fs::path moved = folder.string() + ".old";
         fs::rename(folder, moved);
         fs::copy(moved, folder, fs::copy_options::recursive);
         fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
       }},
      {"online displays other than the plan's", [](DisplayResultCheck& t) { t.online_.insert(uuidAt(7)); }},
      {"online displays unreadable",
       [](DisplayResultCheck& t) {
         t.sources_.onlineDisplays = []() -> Expected<std::set<std::string>, RemoteError> {
           return Unexpected{RemoteError(RemoteFailure::conflict)};
         };
       }},
      {"a check that throws",
       [](DisplayResultCheck& t) { t.sources_.console = []() -> RemoteConsoleScope { throw std::runtime_error("gone"); }; }},
    };
    return rows;
  }

 protected:
  RemoteExecutionContext context_;
  ControlPublicationPlan plan_;
  std::vector<DisplaySettingsInventory> inventories_;
  DeskProfileTarget target_;
  std::set<std::string> online_;
  std::optional<RemoteConsoleScope> console_;
  DisplayResultSources sources_;
};

TEST_F(DisplayResultCheck, PassesWhenEveryCheckHolds) {
  const auto held = check();
  EXPECT_TRUE(held) << held.error();
  inventories_[1].mirrorsDisplayUUID = inventories_[0].displayUUID;
  EXPECT_TRUE(check()) << "a display may mirror another display of the plan";
}

class BrokenDisplayResult : public DisplayResultCheck, public ::testing::WithParamInterface<size_t> {};

TEST_P(BrokenDisplayResult, IsIndeterminate) {
  const auto& row = brokenChecks().at(GetParam());
  SCOPED_TRACE(row.name);
  row.breakIt(*this);
  const auto held = check();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), RemoteFailure::indeterminate);
}

INSTANTIATE_TEST_SUITE_P(EachCheck, BrokenDisplayResult,
                         ::testing::Range<size_t>(0, DisplayResultCheck::brokenChecks().size()));

TEST_F(DisplayResultCheck, TheCheckLeftWithTheContextRunsAgainAndHoldsTheModelWeakly) {
  auto leave = [this] {
    return displayResultCheck(QPointer<QuorvaneModel>(model_.get()), inventories_, plan_, target_,
                              context_.validationCopy(), sources_);
  };
  auto passing = leave();
  auto passed = start(passing());
  drain();
  ASSERT_TRUE(passed->has_value());
  EXPECT_TRUE(**passed) << (*passed)->error();

  // The console changes before the result is released.
  auto consoleChange = leave();
  RemoteConsoleScope changed = console();
  changed.sessionID += "-other";
  console_ = changed;
  auto refused = start(consoleChange());
  drain();
  ASSERT_TRUE(refused->has_value());
  ASSERT_FALSE(**refused);
  EXPECT_EQ((*refused)->error(), RemoteFailure::indeterminate);
  console_.reset();

  auto orphan = leave();
  model_.reset();
  auto gone = start(orphan());
  drain();
  ASSERT_TRUE(gone->has_value());
  ASSERT_FALSE(**gone);
  EXPECT_EQ((*gone)->error(), RemoteFailure::indeterminate);
}

}  // namespace
}  // namespace tw::testing
