#include "app/local_mcp/local_mcp_broker.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QUuid>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/local_mcp/local_mcp_environment.hpp"
#include "app/local_mcp/local_mcp_operation_key.hpp"
#include "app/input/notification_dismiss_controller.hpp"
#include "app/local_mcp/testing_local_mcp_broker.hpp"
#include "base/task_frames.hpp"
#include "dispatcher/testing_dispatcher.hpp"
#include "links/controller_socket.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/local/local_control_management.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/local/local_mcp_channel.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_native_leases.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::makeScreen;
using testing::spinUntil;

class LocalMCPBrokerTest : public testing::DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    endpoint_ = root_.path().toStdString() + "/run/local-mcp-v1.sock";
  }
  void TearDown() override {
    clients_.clear();
    if (broker_) {
      auto closed = closing(*broker_);
      settle(closed);
      spinUntil([this] { return broker_->sessions.empty(); });
      broker_.reset();
    }
    drain();
    DispatcherTest::TearDown();
  }

  // Until `result` is in: the clock moves in small steps while the loop also
  // waits for the ledger's own thread, which a loaded machine makes slow.
  template <class T>
  bool settle(const std::shared_ptr<std::optional<T>>& result) {
    for (int step = 0; step < 1000 && !*result; ++step) {
      advance(1ms);
      spinUntil([&] { return result->has_value(); }, 10);
    }
    return result->has_value();
  }

  // The broker's close, as a task that answers true once it returned.
  static std::shared_ptr<std::optional<bool>> closing(LocalMCPBroker& broker) {
    return start([](LocalMCPBroker& closed) -> QCoro::Task<bool> {
      co_await closed.close();
      co_return true;
    }(broker));
  }

  // The dispatcher's action: counts executions and, with `gate_` held,
  // waits for it.
  Dispatcher::Action countingAction() {
    return [this](Dispatcher::Execution&) -> QCoro::Task<Expected<Dispatcher::Result, RemoteError>> {
      ++executions_;
      if (gated_) {
        (void)co_await platform::ClockSleep::forDuration(clock_, 1h, gate_);
      }
      co_return Dispatcher::Result{{"online", true}};
    };
  }

  LocalMCPEnvironment brokerEnvironment(const std::string& endpoint) {
    LocalMCPEnvironment environment;
    environment.directory = directory_;
    environment.rootID = "com.vesk.Quorvane";
    environment.root = "/nowhere/Tarnwick.app";
    environment.endpoint = endpoint;
    environment.authenticate = [](int) { return true; };
    environment.clock = &clock_;
    environment.console = [this] { return console(); };
    environment.panelHost = [] { return std::optional<std::string>(); };
    environment.userID = 0;
    environment.settings = settings_;
    environment.dispatcher = DispatcherTest::environment(countingAction());
    return environment;
  }
  std::unique_ptr<LocalMCPBroker> makeBroker(const std::string& endpoint) {
    return std::make_unique<LocalMCPBroker>(*model_, [] { return true; }, [] { return nullptr; }, notifications_,
                                            brokerEnvironment(endpoint));
  }
  LocalMCPBroker& started() {
    broker_ = makeBroker(endpoint_);
    EXPECT_TRUE(broker_->start());
    return *broker_;
  }

  // A connection to the broker's socket; `closed` once the broker ended it.
  int connect() {
    auto connected = ControllerSocket::connect(endpoint_);
    EXPECT_TRUE(connected) << (connected ? "" : connected.error().message);
    if (!connected) return -1;
    clients_.push_back(std::move(*connected));
    return clients_.back().get();
  }
  static void send(int fd, const Json& request) { ASSERT_TRUE(ControllerSocket::write(fd, request.dump(), 2)); }
  // The next reply, or nothing when the connection ended first.
  static std::optional<Json> reply(int fd) {
    const bool ready = spinUntil([fd] {
      pollfd wait{fd, POLLIN, 0};
      return ::poll(&wait, 1, 0) == 1;
    });
    if (!ready) return std::nullopt;
    auto frame = ControllerSocket::read(fd, 2, LocalMCPChannel::maximumFrame);
    if (!frame) return std::nullopt;
    return Json::parse(*frame, nullptr, false);
  }
  std::optional<Json> exchange(int fd, Json request) {
    request["v"] = 1;
    request["id"] = nextID();
    send(fd, request);
    return reply(fd);
  }
  std::string nextID() {
    char text[40];
    std::snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", ++requests_);
    return text;
  }
  // Greets; the session of the connection.
  std::shared_ptr<LocalControlSession> hello(int fd) {
    const auto greeted = exchange(fd, {{"kind", "hello"}});
    EXPECT_TRUE(greeted && (*greeted)["ok"] == true);
    if (!greeted || !(*greeted)["ok"].get<bool>()) return nullptr;
    return testing::sessionOf(*broker_, (*greeted)["result"]["connectionId"].get<std::string>());
  }
  bool approve(const std::shared_ptr<LocalControlSession>& session, std::set<std::string> tools,
               bool keepLease = false) {
    auto approving = start(testing::approveSession(QPointer<LocalMCPBroker>(broker_.get()), session, std::move(tools),
                                                   std::nullopt, keepLease));
    if (!settle(approving)) return false;
    EXPECT_TRUE(**approving) << LocalControlSession::code((*approving)->error());
    if (**approving) leaseID_ = ***approving;
    return static_cast<bool>(**approving);
  }
  // A greeted connection whose session holds `tools`; no session when any step failed.
  struct Approved {
    int fd;
    std::shared_ptr<LocalControlSession> session;
  };
  Approved approvedConnection(std::set<std::string> tools, bool keepLease = false) {
    const int fd = connect();
    auto session = hello(fd);
    if (session && !approve(session, std::move(tools), keepLease)) session.reset();
    return {fd, session};
  }
  std::optional<Json> call(int fd, const std::string& name, Json args) {
    const int64_t deadline = deadlineMs();
    return exchange(fd, {{"kind", "call"}, {"name", name}, {"args", std::move(args)}, {"deadlineMs", deadline}});
  }
  // A minute from the test's wall time, in Unix milliseconds.
  int64_t deadlineMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow() + 60s).count();
  }
  static bool closedWithoutReply(int fd) {
    const bool ended = spinUntil([fd] {
      pollfd wait{fd, POLLIN, 0};
      return ::poll(&wait, 1, 0) == 1;
    });
    char byte = 0;
    return ended && ::read(fd, &byte, 1) <= 0;
  }
  fs::path keyFile() const { return directory_ / LocalMCPOperationKey::fileName; }
  // What lies at `path`: nothing, a link and its target, or a file's mode and bytes.
  static std::string describe(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "none";
    if (S_ISLNK(status.st_mode)) return "link " + fs::read_symlink(path).string();
    std::ifstream in(path, std::ios::binary);
    return std::to_string(status.st_mode) + " " + std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path authorityFile(const std::string& peer) const {
    return directory_ / RemoteAuthority::localAuthoritiesFolder / broker_->authorities.at(peer).id;
  }

  std::string endpoint_;
  NotificationDismissController notifications_;
  std::unique_ptr<LocalMCPBroker> broker_;
  std::vector<platform::UniqueFd> clients_;
  int requests_ = 0;
  int executions_ = 0;
  bool gated_ = false;
  platform::CancellationToken gate_;
  std::string leaseID_;
};

TEST_F(LocalMCPBrokerTest, StartRefusesAControlDirectoryThatIsNotPrivate) {
  fs::remove_all(directory_);
  const fs::path real = directory_.parent_path() / "real";
  fs::create_directories(real);
  ::chmod(real.c_str(), 0700);
  struct Case {
    const char* what;
    std::function<void()> make;
    bool rootOnly;
  } cases[] = {
      {"mode 0755", [&] { fs::create_directories(directory_), ::chmod(directory_.c_str(), 0755); }, false},
      {"a symbolic link", [&] { fs::create_directory_symlink(real, directory_); }, false},
      {"another owner",
       [&] {
         fs::create_directories(directory_);
         ::chmod(directory_.c_str(), 0700);
         ASSERT_EQ(::chown(directory_.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && ::geteuid() != 0) continue;
    fs::remove_all(directory_);
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(directory_.c_str(), &before), 0);
    auto broker = makeBroker(endpoint_);
    const auto refused = broker->start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "unavailable");
    EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint_))) << "no socket";
    EXPECT_EQ(LocalMCPBroker::current(), nullptr);
    struct stat after {};
    ASSERT_EQ(::lstat(directory_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "nothing repaired";
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
  fs::remove_all(directory_);
}

TEST_F(LocalMCPBrokerTest, ASecondStartKeepsTheSocketAndCloseClearsOnlyItsOwnCurrent) {
  LocalMCPBroker& broker = started();
  struct stat first {};
  ASSERT_EQ(::lstat(endpoint_.c_str(), &first), 0);
  EXPECT_TRUE(broker.start());
  struct stat second {};
  ASSERT_EQ(::lstat(endpoint_.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(LocalMCPBroker::current(), &broker);

  const std::string otherEndpoint = endpoint_ + "-other";
  auto other = makeBroker(otherEndpoint);
  ASSERT_TRUE(other->start());
  EXPECT_EQ(LocalMCPBroker::current(), other.get());
  auto closed = closing(broker);
  ASSERT_TRUE(settle(closed));
  EXPECT_EQ(LocalMCPBroker::current(), other.get()) << "it names another broker";
  EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint_)));
  auto closedOther = closing(*other);
  ASSERT_TRUE(settle(closedOther));
  EXPECT_EQ(LocalMCPBroker::current(), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(otherEndpoint)));
}

TEST_F(LocalMCPBrokerTest, AGreetedAndApprovedConnectionListsItsTools) {
  started();
  const int fd = connect();
  const auto greeted = exchange(fd, {{"kind", "hello"}});
  ASSERT_TRUE(greeted);
  EXPECT_EQ((*greeted)["result"]["protocol"], "TWK-LOCAL/1");
  const std::string connection = (*greeted)["result"]["connectionId"];
  EXPECT_EQ(connection.size(), 22u);
  struct stat key {};
  ASSERT_EQ(::lstat(keyFile().c_str(), &key), 0);
  EXPECT_EQ(key.st_size, 32);
  EXPECT_EQ(key.st_mode & 07777, 0600u);

  const auto session = testing::sessionOf(*broker_, connection);
  ASSERT_TRUE(session);
  ASSERT_TRUE(approve(session, {"twk_capture", "twk_layout", "twk_power", "twk_status", "twk_unlock_request"}));
  const auto listed = exchange(fd, {{"kind", "list"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["result"].dump(),
            R"({"expiresAt":null,"tools":["twk_status"],"unavailableTools":["twk_capture","twk_layout",)"
            R"("twk_unlock_request"],"unconfirmedTools":["twk_power"]})");
  EXPECT_EQ(broker_->operationPeer(), "LpyvqGeWoNiWgHmAXbW0AdP5pHQJpe7n01hk6G6jk2w");
}

TEST_F(LocalMCPBrokerTest, EveryConnectionIsClosedAtOnceWhileTheKeyIsUnavailable) {
  const std::string key32(32, 'k');
  const auto plant = [&](const std::string& bytes, mode_t mode) {
    std::ofstream(keyFile(), std::ios::binary) << bytes;
    ::chmod(keyFile().c_str(), mode);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"no key beside reservations", [&] { fs::create_directories(directory_ / "local-operation-reservations"); }},
      {"31 bytes", [&] { plant(std::string(31, 'k'), 0600); }},
      {"33 bytes", [&] { plant(std::string(33, 'k'), 0600); }},
      {"mode 0640", [&] { plant(key32, 0640); }},
      {"a symbolic link",
       [&] {
         std::ofstream(directory_ / "elsewhere", std::ios::binary) << key32;
         ::chmod((directory_ / "elsewhere").c_str(), 0600);
         fs::create_symlink(directory_ / "elsewhere", keyFile());
       }},
  };
  started();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(keyFile());
    fs::remove_all(directory_ / "local-operation-reservations");
    c.plant();
    const std::string before = describe(keyFile());
    const int fd = connect();
    send(fd, {{"v", 1}, {"id", nextID()}, {"kind", "hello"}});
    EXPECT_TRUE(closedWithoutReply(fd)) << "no reply, the connection ends";
    EXPECT_EQ(broker_->sessions.size(), 0u);
    EXPECT_EQ(describe(keyFile()), before) << "the file is untouched";
  }
}

TEST_F(LocalMCPBrokerTest, CallsTheApprovalDoesNotCoverNeverReachTheDispatcher) {
  started();
  const auto [fd, session] = approvedConnection({"twk_status", "twk_displays", "twk_display_modes", "twk_display_configure",
                                "twk_rotation", "twk_rotation_configure"});
  ASSERT_TRUE(session);
  const std::string display = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  const std::string revision(64, 'a');
  const auto brightness = call(fd, "twk_display_configure",
                               {{"displayId", display}, {"expectedRevision", revision}, {"setting", "brightness"},
                                {"value", 0.5}, {"operationId", "6f1c2a4e-8b3d-4c5e-9f60-718293a4b5c6"}});
  ASSERT_TRUE(brightness);
  EXPECT_EQ((*brightness)["error"], "unsupported");
  const auto rotate = call(fd, "twk_rotation_configure",
                           {{"displayId", display}, {"expectedRevision", revision}, {"action", "rotate"},
                            {"degrees", 90}, {"operationId", "7f1c2a4e-8b3d-4c5e-9f60-718293a4b5c6"}});
  ASSERT_TRUE(rotate);
  EXPECT_EQ((*rotate)["error"], "forbidden") << "no grant covers a rotation";
  EXPECT_EQ(executions_, 0);

  const auto status = call(fd, "twk_status", Json::object());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["ok"], true) << status->dump();
  EXPECT_EQ(executions_, 1) << "the allowed call runs through the broker's dispatcher";
}

TEST_F(LocalMCPBrokerTest, CloseReturnsOnlyOnceNoExecutionRuns) {
  started();
  const auto [fd, session] = approvedConnection({"twk_status"});
  ASSERT_TRUE(session);
  gated_ = true;
  send(fd, {{"v", 1}, {"id", nextID()}, {"kind", "call"}, {"name", "twk_status"}, {"args", Json::object()},
            {"deadlineMs", deadlineMs()}});
  ASSERT_TRUE(spinUntil([this] { return executions_ == 1; }));
  ASSERT_EQ(broker_->dispatcher().pending(), 1);

  auto closed = closing(*broker_);
  drain();
  EXPECT_FALSE(*closed) << "the execution still runs";
  EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint_))) << "the socket went first";
  gate_.cancel();
  ASSERT_TRUE(settle(closed));
  EXPECT_EQ(broker_->dispatcher().pending(), 0);
  EXPECT_EQ(LocalMCPBroker::current(), nullptr);
}

// The agent serves its local agents for weeks: hundreds of calls through the
// dispatcher, and of connections that come and go, leave no coroutine frame
// behind. Each call writes the session's request ledger to disk, so the
// count stays in the hundreds; a frame lost per call shows at any count.
TEST_F(LocalMCPBrokerTest, HundredsOfCallsAndConnectionsLeaveNoTaskFrameBehind) {
  started();
  const auto [fd, session] = approvedConnection({"twk_status"});
  ASSERT_TRUE(session);
  // An exchange that turns the loop while it looks for the reply, instead of
  // waiting up to 50 ms a turn for the loop's next event: thousands of
  // exchanges stay quick.
  const auto quickExchange = [this](int to, Json request) -> std::optional<Json> {
    request["v"] = 1;
    request["id"] = nextID();
    send(to, request);
    for (int turn = 0; turn < 60'000; ++turn) {
      QCoreApplication::processEvents();
      pollfd wait{to, POLLIN, 0};
      if (::poll(&wait, 1, 1) != 1) continue;
      auto frame = ControllerSocket::read(to, 2, LocalMCPChannel::maximumFrame);
      if (!frame) return std::nullopt;
      return Json::parse(*frame, nullptr, false);
    }
    return std::nullopt;
  };
  const Json status = {{"kind", "call"}, {"name", "twk_status"}, {"args", Json::object()}};
  drain();
  const int64_t before = TaskFrames::live();
  for (int i = 0; i < 500; ++i) {
    Json request = status;
    request["deadlineMs"] = deadlineMs();
    const auto reply = quickExchange(fd, request);
    ASSERT_TRUE(reply && (*reply)["ok"] == true) << i << " " << (reply ? reply->dump() : "no reply");
  }
  drain();
  EXPECT_EQ(executions_, 500);
  EXPECT_EQ(TaskFrames::live(), before);

  for (int i = 0; i < 100; ++i) {
    const auto greeted = quickExchange(connect(), {{"kind", "hello"}});
    ASSERT_TRUE(greeted && (*greeted)["ok"] == true) << i;
    clients_.pop_back();
  }
  ASSERT_TRUE(spinUntil([this] { return broker_->sessions.size() == 1; }));
  drain();
  EXPECT_EQ(TaskFrames::live(), before);
  if (!TaskFrames::counted()) GTEST_LOG_(INFO) << "this build does not count task frames";
}

TEST_F(LocalMCPBrokerTest, ARevokeEndsThePeersNativeLeasesAtOnce) {
  started();
  const auto [fd, session] = approvedConnection({"twk_status"});
  ASSERT_TRUE(session);
  const fs::path authority = authorityFile(session->peer());
  const std::string generation = broker_->dispatcher().leases().currentGeneration(session->peer());
  broker_->invalidate(*session);
  EXPECT_NE(broker_->dispatcher().leases().currentGeneration(session->peer()), generation);
  EXPECT_TRUE(session->approvedTools().empty());
  EXPECT_FALSE(fs::exists(authority));
  EXPECT_TRUE(broker_->authorities.empty());
  drain();  // the captures and agent mode of the peer, in a task of their own
  const auto listed = exchange(fd, {{"kind", "list"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["error"], "revoked");
}

TEST_F(LocalMCPBrokerTest, ABridgeThatGoesLeavesNothingOfItsConnectionBehind) {
  started();
  const auto [fd, session] = approvedConnection({"twk_status"});
  ASSERT_TRUE(session);
  const fs::path authority = authorityFile(session->peer());
  const std::string channel = broker_->sessions.begin()->first;
  const fs::path folder = directory_ / "local-active-connections" / channel;
  ASSERT_TRUE(fs::exists(folder)) << "the approval made its request ledger";
  broker_->preparedScopes["3f1c2a4e-8b3d-4c5e-9f60-718293a4b5c6"][session->connectionID()] = nullptr;
  broker_->preparedScopes["3f1c2a4e-8b3d-4c5e-9f60-718293a4b5c6"]["another"] = nullptr;

  clients_.clear();
  ASSERT_TRUE(spinUntil([this] { return broker_->sessions.empty(); }));
  EXPECT_TRUE(broker_->channels.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_FALSE(fs::exists(authority));
  EXPECT_TRUE(broker_->authorities.empty());
  ASSERT_EQ(broker_->preparedScopes.size(), 1u);
  EXPECT_EQ(broker_->preparedScopes.begin()->second.size(), 1u) << "only its own scope went";
}

TEST_F(LocalMCPBrokerTest, TheWatchEndsALeaseTenSecondsAfterItsLastPulseWithItsScopes) {
  started();
  auto beginning = start(broker_->management().begin());
  ASSERT_TRUE(settle(beginning));
  ASSERT_TRUE(**beginning);
  const std::string lease = (**beginning)->id;
  broker_->preparedScopes[lease]["connection"] = nullptr;
  advance(9s);
  EXPECT_TRUE(broker_->management().holdsLease());
  EXPECT_EQ(broker_->preparedScopes.size(), 1u);
  advance(1s);
  advance(250ms);
  EXPECT_FALSE(broker_->management().holdsLease()) << "the next tick ended it";
  EXPECT_TRUE(broker_->preparedScopes.empty());
}

TEST_F(LocalMCPBrokerTest, BeginningALeaseRevokesEverySessionAndItsScopes) {
  started();
  const auto [fd, session] = approvedConnection({"twk_status"});
  ASSERT_TRUE(session);
  const fs::path authority = authorityFile(session->peer());
  broker_->preparedScopes["3f1c2a4e-8b3d-4c5e-9f60-718293a4b5c6"][session->connectionID()] = nullptr;
  auto beginning = start(broker_->management().begin());
  ASSERT_TRUE(settle(beginning));
  ASSERT_TRUE(**beginning);
  EXPECT_TRUE(session->approvedTools().empty());
  EXPECT_FALSE(fs::exists(authority));
  EXPECT_TRUE(broker_->authorities.empty());
  EXPECT_TRUE(broker_->preparedScopes.empty());
}

TEST_F(LocalMCPBrokerTest, AnApprovalGivenWhileTheSheetHoldsItsLeaseSurvivesTheWatch) {
  started();
  const auto [fd, session] = approvedConnection({"twk_status"}, true);
  ASSERT_TRUE(session);
  for (int tick = 0; tick < 10; ++tick) advance(250ms);
  EXPECT_EQ(session->approvedTools(), std::set<std::string>{"twk_status"}) << "the sheet's own consent revoked it";
  const auto meanwhile = exchange(fd, {{"kind", "list"}});
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ((*meanwhile)["ok"], false) << "requests still fail closed while the lease holds";

  ASSERT_TRUE(broker_->management().end(leaseID_));
  advance(250ms);
  const auto listed = exchange(fd, {{"kind", "list"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["result"]["tools"], Json::array({"twk_status"})) << listed->dump();
}

TEST_F(LocalMCPBrokerTest, TheSheetsRequestsBeginLookUpAndApproveThroughTheBroker) {
  started();
  const int fd = connect();
  const auto session = hello(fd);
  ASSERT_TRUE(session);
  // The reply's text, or "error: <the host's refusal>".
  const auto manage = [this](const Json& request) -> std::string {
    auto managing = start(broker_->manage(request.dump()));
    if (!settle(managing)) return "unfinished";
    return **managing ? ***managing : "error: " + (*managing)->error().errorDescription();
  };

  const auto begun = Json::parse(manage({{"action", "begin"}}), nullptr, false);
  ASSERT_TRUE(begun.is_object()) << begun.dump();
  const std::string lease = begun.value("managementId", "");
  EXPECT_TRUE(QUuid::fromString(QString::fromStdString(lease)).version() == QUuid::Random) << lease;
  EXPECT_EQ(begun["tools"].size(), 33u);
  EXPECT_EQ(manage({{"action", "begin"}}), "error: busy") << "the lease is held";

  const Json connection = {{"managementId", lease}, {"connectionId", session->connectionID()}};
  Json lookup = {{"action", "lookup"}};
  lookup.update(connection);
  const auto looked = Json::parse(manage(lookup), nullptr, false);
  ASSERT_TRUE(looked.is_object());
  EXPECT_EQ(looked["connectionId"], session->connectionID());
  ASSERT_EQ(broker_->preparedScopes[lease].size(), 1u);

  Json approval = {{"action", "approve"},      {"tools", {"twk_status"}},         {"durationSeconds", nullptr},
                   {"sharedReads", Json::array()}, {"sharedPublications", Json::array()},
                   {"screens", Json::array()},     {"shortcutFields", Json::array()}};
  approval.update(connection);
  EXPECT_EQ(manage(approval), R"({"ok":true})");
  ASSERT_EQ(broker_->authorities.count(session->peer()), 1u);
  EXPECT_TRUE(fs::exists(authorityFile(session->peer())));
  EXPECT_EQ(manage({{"action", "end"}, {"managementId", lease}}), R"({"ok":true})");

  const auto listed = exchange(fd, {{"kind", "list"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["result"]["tools"], Json::array({"twk_status"})) << listed->dump();
  EXPECT_EQ(manage({{"action", "pulse"}, {"managementId", lease}}).rfind("error: ", 0), 0u) << "the lease ended";
}

TEST_F(LocalMCPBrokerTest, TheLocalScopeHoldsThisMacsConnectedScreensAndRepliesEscapeTheSolidus) {
  auto broker = makeBroker(endpoint_);
  Screen here = makeScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
  here.number = 7;
  here.rotationDegrees = 90;
  Screen gone = makeScreen("mac-a", "A2", Frame{1920, 0, 1920, 1080});
  gone.connected = false;
  const Screen there = makeScreen("mac-b", "B1", Frame{-1920, 0, 1920, 1080});
  model_->screens = {there, here, gone};
  model_->addresses = {{"mac-a", ""}, {"mac-b", "studio.local"}};
  const auto screens = broker->localScopeScreens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0], (ControlPublicationScreen{"mac-a", "mac-a/A1", "A1", 7, 90}));

  const auto reply = LocalMCPBroker::object(Json{{"screens", {{{"id", "mac-a/A1"}}}}, {"ok", true}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"ok":true,"screens":[{"id":"mac-a\/A1"}]})");
}

}  // namespace
}  // namespace tw
