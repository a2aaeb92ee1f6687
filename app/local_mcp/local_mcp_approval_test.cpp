#include "app/local_mcp/local_mcp_approval.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/local_mcp/local_mcp_authority_key.hpp"
#include "app/local_mcp/local_mcp_management_replies.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "remote/control/testing_work_identity.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kGeneration = "6F9619FF-8B86-4D01-B42D-00CF4FC964FF";
const std::set<std::string> kLocalScreens = {"D1/U1", "D1/U2"};

class LocalMCPApprovalTest : public ::testing::Test {
 protected:
  LocalMCPApprovalTest() { writeGeneration(kGeneration); }

  std::string directory() const { return folder_.path().toStdString(); }
  void writeGeneration(const std::string& text) const {
    const auto path = fs::path(directory()) / RemoteLocalConsent::generationName;
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  // A valid request with `changes` merged over it (a null value removes
  // the key).
  static RemoteJSON::Object request(const Json& changes = Json::object()) {
    Json body = {{"action", "approve"},     {"managementId", "m"},         {"connectionId", "c"},
                 {"tools", {"twk_status"}}, {"durationSeconds", nullptr},  {"sharedReads", Json::array()},
                 {"sharedPublications", Json::array()}, {"screens", Json::array()}, {"shortcutFields", Json::array()}};
    for (const auto& [key, value] : changes.items()) {
      if (value.is_null() && key != "durationSeconds") {
        body.erase(key);
      } else {
        body[key] = value;
      }
    }
    auto object = RemoteJSON::object(body.dump());
    EXPECT_TRUE(object);
    return *object;
  }

  std::string failureOf(const Json& changes) const {
    const auto read = LocalMCPApprovalArguments::read(request(changes), directory(), kLocalScreens);
    return read ? std::string() : read.error().text();
  }

  QTemporaryDir folder_;
};

TEST_F(LocalMCPApprovalTest, ReadsTheChoicesAsSets) {
  const auto read = LocalMCPApprovalArguments::read(
      request({{"tools", {"twk_status", "twk_agent_mode"}},
               {"sharedReads", {"names"}},
               {"sharedPublications", {"names", "layout"}},
               {"screens", {"D1/U1", "D1/U1"}},
               {"shortcutFields", {"focus"}}}),
      directory(), kLocalScreens);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->tools, (std::set<std::string>{"twk_agent_mode", "twk_status"}));
  EXPECT_EQ(read->generation, kGeneration);
  EXPECT_EQ(read->screens, (std::set<std::string>{"D1/U1"}));
  EXPECT_EQ(read->publications, (std::set<std::string>{"layout", "names"}));
  EXPECT_TRUE(read->requiresProfile());
  EXPECT_FALSE(read->requiresWork());
}

TEST_F(LocalMCPApprovalTest, RefusesFaultyChoices) {
  struct Row {
    const char* name;
    Json changes;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"missing key", {{"shortcutFields", nullptr}}, "invalidRequest"},
      {"extra key", {{"x", 1}}, "invalidRequest"},
      {"no tools", {{"tools", Json::array()}}, "invalidRequest"},
      {"repeated tool", {{"tools", {"twk_status", "twk_status"}}}, "invalidRequest"},
      {"unknown tool", {{"tools", {"twk_frob"}}}, "invalidRequest"},
      {"tools not texts", {{"tools", {1}}}, "invalidRequest"},
      {"unknown read", {{"sharedReads", {"inventory"}}}, "invalidRequest"},
      {"unread publication", {{"sharedPublications", {"names"}}}, "invalidRequest"},
      {"unread geometry publication", {{"sharedPublications", {"layout", "inventory"}}}, ""},
      {"screen of another Mac", {{"screens", {"D2/U1"}}}, "invalidRequest"},
      {"unknown shortcut field", {{"shortcutFields", {"Focus"}}}, "invalidRequest"},
      {"every shortcut field",
       {{"shortcutFields", {"local", "all", "focus", "arrows", "reset", "dismiss", "dismissControlEscape"}}},
       ""},
  };
  for (const auto& row : rows) EXPECT_EQ(failureOf(row.changes), row.expected) << row.name;
}

TEST_F(LocalMCPApprovalTest, NeedsTheConsentGeneration) {
  writeGeneration("not a generation");
  EXPECT_EQ(failureOf(Json::object()), "invalidRequest");
}

TEST_F(LocalMCPApprovalTest, AcceptsOnlyTheOfferedWholeDurations) {
  constexpr int64_t now = 1'700'000'000'123;
  struct Row {
    Json duration;
    std::optional<std::optional<int64_t>> expected;  // none: refused
  };
  const std::vector<Row> rows = {
      {300, now + 300'000}, {300.0, now + 300'000}, {900, now + 900'000}, {3600u, now + 3'600'000},
      {nullptr, std::optional<int64_t>()}, {300.5, std::nullopt}, {600, std::nullopt}, {true, std::nullopt},
      {"300", std::nullopt}, {-300, std::nullopt},
  };
  for (const auto& row : rows) {
    auto arguments = LocalMCPApprovalArguments::read(request(), directory(), kLocalScreens);
    ASSERT_TRUE(arguments);
    arguments->duration = row.duration;
    const auto expiry = arguments->expiry(now);
    if (row.expected) {
      ASSERT_TRUE(expiry) << row.duration;
      EXPECT_EQ(*expiry, *row.expected) << row.duration;
    } else {
      ASSERT_FALSE(expiry) << row.duration;
      EXPECT_EQ(expiry.error().text(), "invalidRequest");
    }
  }
}

TEST_F(LocalMCPApprovalTest, TheGrantCarriesTheChoicesButNoExpiry) {
  const auto read = LocalMCPApprovalArguments::read(
      request({{"tools", {"twk_status", "twk_agent_mode", "twk_unlock_request", "twk_layout_configure"}},
               {"durationSeconds", 300},
               {"sharedReads", {"shortcuts", "layout"}},
               {"sharedPublications", {"layout", "size", "inventory"}},
               {"screens", {"D1/U2"}},
               {"shortcutFields", {"all"}}}),
      directory(), kLocalScreens);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->requiresWork());
  const auto grant = read->grant("a1", "/desk", "Home", testing::validWorkIdentity());
  EXPECT_EQ(grant.actorID, "a1");
  EXPECT_EQ(grant.consentGeneration, kGeneration);
  EXPECT_EQ(grant.storage, "/desk");
  EXPECT_EQ(grant.profileName, "Home");
  std::set<std::string> actions;
  for (const auto* tool : {"twk_status", "twk_agent_mode", "twk_layout_configure"})
    actions.emplace(LocalMCPTools::actions().at(tool));
  EXPECT_EQ(grant.actions, actions);
  EXPECT_EQ(grant.reads, (std::set<std::string>{"layout", "shortcuts"}));
  EXPECT_EQ(grant.publications, (std::set<std::string>{"inventory", "layout", "size"}));
  EXPECT_EQ(grant.screens, (std::set<std::string>{"D1/U2"}));
  EXPECT_EQ(grant.shortcutFields, (std::set<std::string>{"all"}));
  EXPECT_EQ(grant.shortcutReadFields.size(), 7u);
  EXPECT_FALSE(grant.expiresAt);
  EXPECT_FALSE(grant.authorityRecordID);
  EXPECT_FALSE(grant.authorityRecordDigest);
  EXPECT_EQ(grant.workIdentity, testing::validWorkIdentity());

  const auto withoutShortcuts = LocalMCPApprovalArguments::read(request(), directory(), kLocalScreens);
  ASSERT_TRUE(withoutShortcuts);
  EXPECT_TRUE(withoutShortcuts->grant("a1", "/desk", "Home", std::nullopt).shortcutReadFields.empty());
}

TEST_F(LocalMCPApprovalTest, TheKeyFileHoldsTheKeyAloneForTheUserAlone) {
  const auto key = LocalMCPAuthorityKey::make();
  ASSERT_TRUE(key);
  EXPECT_TRUE(RemoteBytes::uuid(key->id)) << key->id;
  EXPECT_TRUE(RemoteBytes::decode(key->key, 32));
  ASSERT_TRUE(key->write(directory()));

  const auto path = LocalMCPAuthorityKey::path(directory(), key->id);
  EXPECT_EQ(path, directory() + "/local-authorities/" + key->id);
  EXPECT_EQ(testing::fileContents(path), key->key);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(testing::fileStatus(fs::path(path).parent_path()).st_mode & 07777, 0700u);

  // Never a second write over the same name, nor one through a link.
  EXPECT_EQ(key->write(directory()).error().text(), "unavailable");
  EXPECT_EQ(testing::fileContents(path), key->key);
  LocalMCPAuthorityKey::remove(directory(), key->id);
  fs::create_symlink(directory() + "/elsewhere", path);
  EXPECT_EQ(key->write(directory()).error().text(), "unavailable");
  EXPECT_FALSE(fs::exists(directory() + "/elsewhere"));
}

TEST_F(LocalMCPApprovalTest, AFolderThatCannotBeMadeIsThePlatformsError) {
  std::ofstream(directory() + "/local-authorities") << "";
  const auto key = LocalMCPAuthorityKey::make();
  ASSERT_TRUE(key);
  const auto written = key->write(directory());
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find("local-authorities"), std::string::npos) << written.error().text();
  EXPECT_EQ(written.error().text().find(key->key), std::string::npos);
}

TEST(LocalMCPManagementRepliesTest, LookupListsItsKeysInOrder) {
  auto work = testing::validWorkIdentity();
  const Json reply = LocalMCPManagementReplies::lookup("c1", "Home", {{"D1/U1", "Desk"}}, work);
  EXPECT_EQ(reply.dump(),
            R"({"connectionId":"c1","profileName":"Home","screens":[{"id":"D1/U1","name":"Desk"}],"tools":)" +
                LocalMCPManagementReplies::tools().dump() +
                R"(,"workDisplay":{"height":1080,"qualificationRevision":"7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f",)"
                R"("uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","width":1920}})");
  EXPECT_TRUE(LocalMCPManagementReplies::lookup("c1", "Home", {}, std::nullopt)["workDisplay"].is_null());

  const Json tools = LocalMCPManagementReplies::tools();
  EXPECT_EQ(tools.size(), 33u);
  EXPECT_TRUE(std::is_sorted(tools.begin(), tools.end()));
  const auto position = [&](const char* name) { return std::find(tools.begin(), tools.end(), name) - tools.begin(); };
  EXPECT_LT(position("twk_display_configure"), position("twk_displays"));
}

TEST(LocalMCPManagementRepliesTest, LocalScreensAreTheConnectedScreensOfThisMac) {
  std::vector<Screen> screens(4);
  screens[0].device = "D1", screens[0].uuid = "U1";
  screens[1].device = "D2", screens[1].uuid = "U2";
  screens[2].device = "D1", screens[2].uuid = "U3", screens[2].connected = false;
  screens[3].device = "D3", screens[3].uuid = "U4";
  const auto local = LocalMCPManagementReplies::localScreens(screens, {{"D1", ""}, {"D2", "mac2.local"}});
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].id(), "D1/U1");
}

}  // namespace
}  // namespace tw
