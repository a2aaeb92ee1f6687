#include "app/local_mcp/local_mcp_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "dispatcher/testing_dispatcher.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/control/testing_work_identity.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ModelTest;

std::string codeOf(const Expected<void, RemoteError>& result) {
  if (result) return "ok";
  if (const auto* local = result.error().localControlError()) return local->code;
  if (const auto failure = result.error().failure()) return "failure " + std::to_string(static_cast<int>(*failure));
  return "other";
}

class LocalMCPAccessTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    make();
    model_->profileName = "내 책상";
  }

  // A grant that covers every geometry action of the owner's profile.
  ControlSharedGrant fullGrant() const {
    ControlSharedGrant grant;
    grant.storage = fs::canonical(storage_).string();
    grant.profileName = "내 책상";
    grant.actions = {"setDisplay", "setRotation", "setAgentMode", "setLayout", "setTextSize", "setIndividualSize",
                     "layout", "displayNames", "setDisplayName", "textSize", "shortcuts", "setShortcuts"};
    grant.reads = {"names", "layout", "size", "shortcuts"};
    grant.publications = {"names", "layout", "size", "shortcuts", "inventory"};
    grant.workIdentity = testing::validWorkIdentity();
    return grant;
  }

  std::string authorize(QuorvaneModel* owner, const std::string& name, const Json& args,
                        const std::optional<ControlSharedGrant>& grant, std::set<std::string> approved = {}) {
    RemoteExecutionContext context;
    context.sharedGrant = grant;
    if (approved.empty()) approved = LocalMCPTools::requiredTools(name);
    return codeOf(LocalMCPAccess::authorize(owner, settings_, name, args, context, approved));
  }

  testing::ScriptedMacSettings settings_;
};

TEST_F(LocalMCPAccessTest, GeometryChangesNeedAGrantThatCoversThem) {
  const auto grant = fullGrant();
  auto otherStorage = grant;
  otherStorage.storage = fs::canonical(root_.path().toStdString()).string();
  auto noInventory = grant;
  noInventory.publications.erase("inventory");
  auto otherProfile = grant;
  otherProfile.profileName = "다른 책상";
  auto noWork = grant;
  noWork.workIdentity.reset();
  const Json rotate{{"action", "rotate"}};
  const Json enable{{"enabled", true}};
  struct Case {
    const char* what;
    std::string name;
    Json args;
    std::optional<ControlSharedGrant> grant;
    std::string expected;
  } cases[] = {
      {"a display change of its brightness", "twk_display_configure", {{"setting", "brightness"}}, grant,
       "unsupported"},
      {"a display mode change without a grant", "twk_display_configure", {{"setting", "mode"}}, std::nullopt,
       "forbidden"},
      {"a display mode change with one", "twk_display_configure", {{"setting", "mode"}}, grant, "ok"},
      {"a baseline save", "twk_rotation_configure", {{"action", "saveBaseline"}}, std::nullopt, "ok"},
      {"a rotation without a grant", "twk_rotation_configure", rotate, std::nullopt, "forbidden"},
      {"a rotation with one", "twk_rotation_configure", rotate, grant, "ok"},
      {"agent mode switched off", "twk_agent_mode", {{"enabled", false}}, std::nullopt, "ok"},
      {"agent mode switched on", "twk_agent_mode", enable, std::nullopt, "forbidden"},
      {"agent mode without a word", "twk_agent_mode", Json::object(), std::nullopt, "forbidden"},
      {"agent mode switched on with a grant", "twk_agent_mode", enable, grant, "ok"},
      {"agent mode without a work display", "twk_agent_mode", enable, noWork, "forbidden"},
      {"a grant of another storage folder", "twk_rotation_configure", rotate, otherStorage, "forbidden"},
      {"a grant without the inventory", "twk_rotation_configure", rotate, noInventory, "forbidden"},
      {"a grant of another profile", "twk_rotation_configure", rotate, otherProfile, "forbidden"},
      {"a tool outside the table", "twk_nothing", Json::object(), grant, "forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(authorize(model_.get(), c.name, c.args, c.grant), c.expected);
  }
  EXPECT_EQ(authorize(nullptr, "twk_rotation_configure", rotate, grant), "forbidden") << "the broker is gone";
  EXPECT_EQ(authorize(model_.get(), "twk_layout_configure", Json::object(), grant, {"twk_layout_configure"}),
            "forbidden")
      << "its read tool is not approved";
}

TEST_F(LocalMCPAccessTest, TheOwnersStorageReachedThroughALinkStillMatches) {
  const fs::path link = fs::path(root_.path().toStdString()) / "storage-link";
  fs::create_directory_symlink(storage_, link);
  QuorvaneModel linked(std::nullopt, link, std::nullopt, false, environment());
  linked.profileName = "내 책상";
  EXPECT_EQ(authorize(&linked, "twk_rotation_configure", {{"action", "rotate"}}, fullGrant()), "ok");
  EXPECT_TRUE(LocalMCPAccess::storageMatches(fullGrant(), linked));
  auto exact = fullGrant();
  exact.storage += "/";
  EXPECT_FALSE(LocalMCPAccess::storageMatches(exact, linked)) << "whole text, nothing normalized on the grant's side";
}

TEST_F(LocalMCPAccessTest, SharedSettingsActionsAskTheSettingsWithTheChangedFields) {
  EXPECT_EQ(authorize(model_.get(), "twk_shortcuts_configure", {{"changes", {{"local", true}, {"focus", false}}}},
                      std::nullopt),
            "ok");
  EXPECT_EQ(authorize(model_.get(), "twk_display_names", Json::object(), std::nullopt), "ok");
  EXPECT_EQ(settings_.sharedChecks, (std::vector<std::string>{"setShortcuts focus local", "displayNames"}));
  settings_.sharedAnswer = Unexpected{RemoteError(RemoteFailure::forbidden)};
  EXPECT_EQ(authorize(model_.get(), "twk_layout", Json::object(), std::nullopt), codeOf(settings_.sharedAnswer))
      << "its refusal passes through";
  EXPECT_EQ(authorize(nullptr, "twk_display_names", Json::object(), std::nullopt), "offline");
  EXPECT_EQ(authorize(model_.get(), "twk_power", Json::object(), std::nullopt), "ok") << "no shared group";
  EXPECT_EQ(settings_.sharedChecks.size(), 3u);
}

TEST_F(LocalMCPAccessTest, AvailabilitySortsEachApprovedToolIntoOneList) {
  const auto lists = [&](const std::set<std::string>& approved, const std::optional<ControlSharedGrant>& grant) {
    const auto sorted = LocalMCPAccess::availability(model_.get(), approved, grant);
    return Json{{"tools", sorted.available},
                {"unavailableTools", sorted.unavailable},
                {"unconfirmedTools", sorted.unconfirmed}}
        .dump();
  };
  EXPECT_EQ(lists({"twk_capture", "twk_layout", "twk_power", "twk_status", "twk_unlock_request"}, std::nullopt),
            R"({"tools":["twk_status"],"unavailableTools":["twk_capture","twk_layout","twk_unlock_request"],)"
            R"("unconfirmedTools":["twk_power"]})");

  const std::set<std::string> geometry{"twk_display_configure", "twk_display_role", "twk_displays",
                                       "twk_display_modes", "twk_layout", "twk_layout_configure",
                                       "twk_text_size", "twk_text_size_configure", "twk_individual_size",
                                       "twk_rotation", "twk_rotation_configure", "twk_agent_mode"};
  auto noInventory = fullGrant();
  noInventory.publications.erase("inventory");
  EXPECT_EQ(lists(geometry, noInventory),
            R"({"tools":[],"unavailableTools":["twk_agent_mode","twk_display_configure","twk_display_role",)"
            R"("twk_individual_size","twk_layout_configure","twk_text_size_configure"],)"
            R"("unconfirmedTools":["twk_display_modes","twk_displays","twk_layout","twk_rotation",)"
            R"("twk_rotation_configure","twk_text_size"]})");

  auto otherProfile = fullGrant();
  otherProfile.profileName = "다른 책상";
  EXPECT_EQ(lists({"twk_shortcuts", "twk_shortcuts_configure", "twk_display_names", "twk_display_name_configure",
                   "twk_layout", "twk_layout_configure", "twk_text_size", "twk_text_size_configure",
                   "twk_individual_size"},
                  otherProfile),
            R"({"tools":[],"unavailableTools":["twk_display_name_configure","twk_display_names",)"
            R"("twk_individual_size","twk_layout","twk_layout_configure","twk_text_size",)"
            R"("twk_text_size_configure"],"unconfirmedTools":["twk_shortcuts","twk_shortcuts_configure"]})");

  const auto gone = LocalMCPAccess::availability(nullptr, {"twk_status", "twk_power"}, fullGrant());
  EXPECT_EQ(gone.unavailable, (std::vector<std::string>{"twk_power", "twk_status"}));
  EXPECT_TRUE(gone.available.empty() && gone.unconfirmed.empty());
}

}  // namespace
}  // namespace tw
