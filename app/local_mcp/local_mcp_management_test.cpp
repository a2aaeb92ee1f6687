#include "app/local_mcp/local_mcp_management.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/local_mcp/local_mcp_authority_key.hpp"
#include "app/local_mcp/local_mcp_broker.hpp"
#include "app/local_mcp/local_mcp_management_replies.hpp"
#include "app/local_mcp/local_mcp_prepared_scope.hpp"
#include "controller/model/testing_model.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "remote/control/testing_work_identity.hpp"
#include "remote/local/local_control_management.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/local/local_mcp_channel.hpp"
#include "remote/permits/remote_local_consent.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kFirst = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSecond = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

// One agent connection: a greeted session over a real channel, with the
// frames it sent.
struct Agent {
  std::shared_ptr<LocalControlSession> session;
  std::shared_ptr<LocalMCPChannel> channel;
  int otherEnd = -1;
  std::vector<std::string> sent;
};

// The broker's approval state over a real lease holder and real sessions:
// the model of this Mac ("D1", two screens) and of another ("D2").
class LocalMCPManagementTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    clock_.setWall(1'700'000'000'000ms);
    control_ = root_.path().toStdString() + "/control";
    fs::create_directories(control_);
    fs::permissions(control_, fs::perms::owner_all);
    QuorvaneModel& owner = make();
    owner.screens = std::vector<Screen>{screen("D1", kFirst, "Desk"), screen("D1", kSecond, "Side"),
                                        screen("D2", kFirst, "Other")};
    owner.addresses = {{"D1", ""}, {"D2", "mac2.local"}};
    owner.profileName = "Home";
    write("preferences.json", R"({"name":"Home"})");
    write("profiles/Home.json", R"({"name":"Home","positions":{},"aliases":{},"peers":[],"updatedAt":0})");
    management_ = std::make_unique<LocalControlManagement>(
        control_, [this] { return console_; }, [this] { return seconds_; }, [this] { invalidateAll(); }, clock_);
    key_ = std::make_shared<const platform::crypto::SecretBytes>(std::vector<uint8_t>(32, 1));
    ledger_ = std::make_shared<RemoteOperationLedger>(control_ + "/local-operation-reservations/peer");
  }
  void TearDown() override {
    for (auto& agent : agents_) {
      agent->channel->close();
      ::close(agent->otherEnd);
    }
    agents_.clear();
    management_.reset();
    ModelTest::TearDown();
  }

  static Screen screen(const std::string& device, const std::string& uuid, const std::string& name) {
    Screen made;
    made.device = device;
    made.uuid = uuid;
    made.name = name;
    return made;
  }

  Agent& connect() {
    auto agent = std::make_unique<Agent>();
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    agent->otherEnd = pair[1];
    agent->channel = std::make_shared<LocalMCPChannel>(platform::crypto::newUuid(platform::crypto::LetterCase::lower),
                                                       platform::UniqueFd(pair[0]));
    LocalControlSession::Operations operations;
    Agent* raw = agent.get();
    operations.connected = [raw] { return raw->channel->isConnected(); };
    operations.console = [this] { return console_; };
    operations.send = [raw](std::string_view frame) -> Expected<void, ControllerSocketError> {
      raw->sent.emplace_back(frame);
      return {};
    };
    operations.availability = [](const LocalControlSession::Tools& tools, const std::optional<ControlSharedGrant>&) {
      return LocalControlSession::Availability{{tools.begin(), tools.end()}, {}, {}};
    };
    auto session = LocalControlSession::create(control_ + "/local-active-connections/" + agent->channel->id, "peer",
                                               ledger_, key_, operations, queue_, clock_);
    EXPECT_TRUE(session);
    agent->session = *session;
    agents_.push_back(std::move(agent));
    send(*raw, "hello", 1);
    return *raw;
  }

  // The session's reply to a request of `kind` with the n-th id.
  std::string send(Agent& agent, const std::string& kind, int n) {
    char id[37];
    std::snprintf(id, sizeof(id), "00000000-0000-4000-8000-%012d", n);
    const size_t before = agent.sent.size();
    auto done = std::make_shared<bool>(false);
    [](std::shared_ptr<LocalControlSession> session, std::string text, std::shared_ptr<bool> done) -> QCoro::Task<> {
      co_await session->accept(std::move(text));
      *done = true;
    }(agent.session, Json{{"v", 1}, {"id", id}, {"kind", kind}}.dump(), done);
    EXPECT_TRUE(testing::spinUntil([&] { return *done; }));
    return agent.sent.size() > before ? agent.sent.back() : "";
  }

  LocalMCPManagement::Broker broker() {
    LocalMCPManagement::Broker broker;
    broker.directory = control_;
    broker.owner = model_.get();
    broker.preparedScopes = &prepared_;
    broker.authorities = &authorities_;
    broker.alive = [] { return true; };
    broker.allowed = [this] { return allowed_; };
    broker.management = [this]() -> LocalControlManagement& { return *management_; };
    broker.connections = [this] {
      std::vector<LocalMCPManagement::Connection> list;
      for (const auto& agent : agents_) list.push_back({agent->session, agent->channel});
      return list;
    };
    broker.localScopeScreens = [this] { return LocalMCPBroker::localScopeScreens(*model_); };
    broker.object = &LocalMCPBroker::object;
    broker.registeredWork = [this](const RemoteConsoleScope&, const std::vector<ControlPublicationScreen>&) {
      return work_;
    };
    broker.clearPrepared = [this](const std::string& connectionID) {
      for (auto& [lease, scopes] : prepared_) scopes.erase(connectionID);
    };
    broker.invalidate = [this](LocalControlSession& session) { invalidate(session); };
    broker.bindHost = [this](const std::string& host) { boundHosts_.push_back(host); };
    broker.invalidateLeases = [this](const std::string& peer) { invalidatedPeers_.push_back(peer); };
    broker.now = [this] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow()).count(); };
    broker.beforeFinalChecks = beforeFinalChecks_;
    return broker;
  }

  void invalidate(LocalControlSession& session) {
    if (const auto found = authorities_.find(session.peer()); found != authorities_.end()) {
      LocalMCPAuthorityKey::remove(control_, found->second.id);
      authorities_.erase(found);
    }
    session.revoke();
  }
  void invalidateAll() {
    prepared_.clear();
    for (auto& agent : agents_) invalidate(*agent->session);
  }

  // The reply, or "error: <text>".
  std::string manageText(const std::string& request) {
    auto result = start(LocalMCPManagement::handle(broker(), request));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    if (!result->has_value()) return "unfinished";
    return **result ? ***result : "error: " + (*result)->error().text();
  }
  std::string manage(const Json& request) { return manageText(request.dump()); }

  std::string begin() {
    const auto reply = Json::parse(manage(Json{{"action", "begin"}}));
    return reply.at("managementId").get<std::string>();
  }
  Json approval(const std::string& lease, const Agent& agent, Json changes = Json::object()) const {
    Json request = {{"action", "approve"},        {"managementId", lease},
                    {"connectionId", agent.session->connectionID()},
                    {"tools", {"twk_status"}},   {"durationSeconds", nullptr},
                    {"sharedReads", Json::array()}, {"sharedPublications", Json::array()},
                    {"screens", Json::array()},  {"shortcutFields", Json::array()}};
    request.update(changes);
    return request;
  }
  Json lookup(const std::string& lease, const Agent& agent) const {
    return {{"action", "lookup"}, {"managementId", lease}, {"connectionId", agent.session->connectionID()}};
  }
  std::vector<std::string> keyFiles() const {
    std::vector<std::string> names;
    if (!fs::exists(control_ + "/local-authorities")) return names;
    for (const auto& entry : fs::directory_iterator(control_ + "/local-authorities"))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::string control_;
  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                              "AAAAAQ.100007", 100007, false};
  double seconds_ = 100;
  bool allowed_ = true;
  std::optional<ControlWorkPublicationIdentity> work_;
  std::function<void()> beforeFinalChecks_;
  LocalMCPPreparedScopes prepared_;
  std::map<std::string, LocalMCPAuthority> authorities_;
  std::vector<std::string> boundHosts_;
  std::vector<std::string> invalidatedPeers_;
  platform::SerialQueue queue_{"local-mcp-management-test"};
  std::shared_ptr<const platform::crypto::SecretBytes> key_;
  std::shared_ptr<RemoteOperationLedger> ledger_;
  std::unique_ptr<LocalControlManagement> management_;
  std::vector<std::unique_ptr<Agent>> agents_;
};

TEST_F(LocalMCPManagementTest, CommonHandlingDecidesTheCodeByItsOrder) {
  const std::string lease = begin();
  Agent& agent = connect();
  const std::string id = agent.session->connectionID();
  EXPECT_EQ(manageText(std::string(16'385, ' ')), "error: limited");
  EXPECT_EQ(manageText("{}"), "error: invalidRequest");
  EXPECT_EQ(manageText(R"({"action":5})"), "error: invalidRequest");
  EXPECT_EQ(manageText(R"({"action":"frob"})"), "error: forbidden");
  EXPECT_EQ(manage(Json{{"action", "frob"}, {"managementId", "8c3f6a2e-0d4b-4e1f-9a7c-5b2d1e0f3a4c"}}),
            "error: forbidden");
  EXPECT_EQ(manage(Json{{"action", "frob"}, {"managementId", lease}}), "error: offline");
  EXPECT_EQ(manage(Json{{"action", "frob"}, {"managementId", lease}, {"connectionId", id.substr(0, 21)}}),
            "error: offline");
  EXPECT_EQ(manage(Json{{"action", "frob"}, {"managementId", lease}, {"connectionId", id}}), "error: invalidRequest");
  agent.channel->close();
  EXPECT_EQ(manage(lookup(lease, agent)), "error: offline");
}

TEST_F(LocalMCPManagementTest, BeginOpensOneLeaseAndListsEveryTool) {
  EXPECT_EQ(manageText(R"({"action":"begin","x":1})"), "error: busy");
  allowed_ = false;
  EXPECT_EQ(manageText(R"({"action":"begin"})"), "error: busy");
  allowed_ = true;
  const std::string reply = manageText(R"({"action":"begin"})");
  const QRegularExpression form(
      R"(^\{"managementId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","tools":\[[^ ]*\]\}$)");
  EXPECT_TRUE(form.match(QString::fromStdString(reply)).hasMatch()) << reply;
  EXPECT_EQ(Json::parse(reply)["tools"], LocalMCPManagementReplies::tools());
  seconds_ += 9;
  EXPECT_EQ(manageText(R"({"action":"begin"})"), "error: busy");
  const std::string lease = Json::parse(reply)["managementId"];
  EXPECT_EQ(manage(Json{{"action", "pulse"}, {"managementId", lease}}), R"({"ok":true})");
  EXPECT_EQ(manage(Json{{"action", "pulse"}, {"managementId", lease}, {"x", 1}}), "error: invalidRequest");
}

TEST_F(LocalMCPManagementTest, LookupDescribesThisMacAndKeepsTheLaterScope) {
  const std::string lease = begin();
  Agent& agent = connect();
  const std::string id = agent.session->connectionID();
  const std::string reply = manage(lookup(lease, agent));
  EXPECT_EQ(reply, R"({"connectionId":")" + id + R"(","profileName":"Home","screens":[{"id":"D1\/)" + kFirst +
                       R"(","name":"Desk"},{"id":"D1\/)" + kSecond + R"(","name":"Side"}],"tools":)" +
                       LocalMCPManagementReplies::tools().dump() + R"(,"workDisplay":null})");

  work_ = testing::validWorkIdentity();
  model_->profileName = "Office";
  const auto withWork = Json::parse(manage(lookup(lease, agent)));
  EXPECT_EQ(withWork["workDisplay"], (Json{{"height", 1080}, {"qualificationRevision", work_->qualificationRevision},
                                           {"uuid", work_->expectedWorkUUID}, {"width", 1920}}));
  EXPECT_EQ(withWork["profileName"], "Office");
  ASSERT_EQ(prepared_.size(), 1u);
  ASSERT_EQ(prepared_[lease].size(), 1u);
  EXPECT_EQ(prepared_[lease].at(id)->profileName(), "Office");
}

TEST_F(LocalMCPManagementTest, ApproveInstallsTheApprovalWithAFreshKeyFile) {
  const std::string lease = begin();
  Agent& agent = connect();
  ASSERT_NE(manage(lookup(lease, agent)).find("connectionId"), std::string::npos);
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow()).count();
  EXPECT_EQ(manage(approval(lease, agent, {{"durationSeconds", 300.0}})), R"({"ok":true})");

  const auto files = keyFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string file = control_ + "/local-authorities/" + files[0];
  EXPECT_EQ(authorities_.at(agent.session->peer()).id, files[0]);
  const std::string key = testing::fileContents(file);
  EXPECT_EQ(key.size(), 43u);
  EXPECT_EQ(key, authorities_.at(agent.session->peer()).tag);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_TRUE(prepared_.empty());

  // A consent runs while the lease is open; its end lets the agent work.
  EXPECT_NE(send(agent, "list", 2).find(R"("error":"revoked")"), std::string::npos);
  EXPECT_EQ(manage(Json{{"action", "end"}, {"managementId", lease}}), R"({"ok":true})");
  const auto listed = Json::parse(send(agent, "list", 3));
  EXPECT_EQ(listed["result"]["expiresAt"], now + 300'000);
  EXPECT_EQ(listed["result"]["tools"], Json{"twk_status"});

  agent.channel->close();
  EXPECT_TRUE(keyFiles().empty());
  EXPECT_EQ(invalidatedPeers_, std::vector<std::string>{agent.session->peer()});
}

TEST_F(LocalMCPManagementTest, ApproveRefusesWhatTheSheetDidNotShow) {
  const std::string lease = begin();
  Agent& agent = connect();
  EXPECT_EQ(manage(approval(lease, agent)), "error: forbidden") << "no lookup";
  ASSERT_NE(manage(lookup(lease, agent)).find("connectionId"), std::string::npos);
  EXPECT_EQ(manage(approval(lease, agent, {{"durationSeconds", 600}})), "error: invalidRequest");
  EXPECT_EQ(manage(approval(lease, agent, {{"screens", {std::string("D2/") + kFirst}}})), "error: invalidRequest");
  EXPECT_EQ(manage(approval(lease, agent, {{"extra", 1}})), "error: invalidRequest");

  // The consent generation changes between the first reading and the last.
  beforeFinalChecks_ = [this] {
    ASSERT_TRUE(platform::writeFileAtomically(control_ + "/remote-consent-generation",
                                              "0E9A4C1D-7B2F-4E3A-9C8D-1F2E3D4C5B6A", 0600));
  };
  EXPECT_EQ(manage(approval(lease, agent)), "error: forbidden");
  EXPECT_TRUE(keyFiles().empty());
  EXPECT_TRUE(authorities_.empty());
  EXPECT_EQ(prepared_[lease].size(), 1u) << "a refused approval may be corrected";
}

TEST_F(LocalMCPManagementTest, AgentModeOverTheWholeGeometryNeedsEveryScreenAndTheWorkDisplay) {
  auto work = testing::validWorkIdentity();
  work.physicalDisplayUUIDs = {kFirst, kSecond};
  work_ = work;
  const std::string lease = begin();
  Agent& agent = connect();
  Agent& other = connect();
  ASSERT_NE(manage(lookup(lease, agent)).find("connectionId"), std::string::npos);
  ASSERT_NE(manage(lookup(lease, other)).find("connectionId"), std::string::npos);
  Json geometry = {{"tools", {"twk_agent_mode"}},
                   {"sharedReads", {"layout"}},
                   {"sharedPublications", {"layout", "size", "inventory"}},
                   {"screens", {std::string("D1/") + kFirst}}};
  EXPECT_EQ(manage(approval(lease, agent, geometry)), "error: forbidden");
  EXPECT_TRUE(boundHosts_.empty());
  geometry["screens"].push_back(std::string("D1/") + kSecond);
  EXPECT_EQ(manage(approval(lease, agent, geometry)), R"({"ok":true})");
  EXPECT_EQ(boundHosts_, std::vector<std::string>{work.hostID});

  // Two of the three effects leave the work display out of it.
  work_.reset();
  geometry["sharedPublications"] = {"layout", "size"};
  geometry["screens"] = {std::string("D1/") + kFirst};
  EXPECT_EQ(manage(approval(lease, other, geometry)), R"({"ok":true})");
  EXPECT_EQ(boundHosts_.size(), 1u);
}

TEST_F(LocalMCPManagementTest, EndAndRevokeWithdraw) {
  const std::string lease = begin();
  Agent& agent = connect();
  ASSERT_NE(manage(lookup(lease, agent)).find("connectionId"), std::string::npos);
  prepared_["other"].insert_or_assign("x", prepared_[lease].begin()->second);
  EXPECT_EQ(manage(Json{{"action", "end"}, {"managementId", "other"}}), "error: forbidden");
  EXPECT_FALSE(prepared_.contains("other"));
  EXPECT_EQ(prepared_[lease].size(), 1u);

  EXPECT_EQ(manage(approval(lease, agent)), R"({"ok":true})");
  ASSERT_EQ(keyFiles().size(), 1u);
  EXPECT_EQ(manage(Json{{"action", "revoke"}, {"managementId", lease}, {"connectionId", agent.session->connectionID()}}),
            R"({"ok":true})");
  EXPECT_TRUE(keyFiles().empty());
  EXPECT_TRUE(authorities_.empty());
  EXPECT_EQ(manage(Json{{"action", "end"}, {"managementId", lease}}), R"({"ok":true})");
  EXPECT_NE(send(agent, "list", 2).find(R"("error":"revoked")"), std::string::npos);
}

TEST_F(LocalMCPManagementTest, ANewLeaseAfterAStaleOneWithdrawsEveryApproval) {
  const std::string first = begin();
  Agent& agent = connect();
  ASSERT_NE(manage(lookup(first, agent)).find("connectionId"), std::string::npos);
  ASSERT_EQ(manage(approval(first, agent)), R"({"ok":true})");
  ASSERT_EQ(keyFiles().size(), 1u);

  seconds_ += 10;
  const std::string second = begin();
  EXPECT_NE(second, first);
  EXPECT_TRUE(keyFiles().empty());
  EXPECT_TRUE(authorities_.empty());
  EXPECT_NE(send(agent, "list", 2).find(R"("error":"revoked")"), std::string::npos);
  EXPECT_EQ(manage(Json{{"action", "end"}, {"managementId", second}}), R"({"ok":true})");
  EXPECT_NE(send(agent, "list", 3).find(R"("error":"revoked")"), std::string::npos);
}

}  // namespace
}  // namespace tw
