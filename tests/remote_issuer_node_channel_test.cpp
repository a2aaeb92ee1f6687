// The issuer node's channel in its own process, as the node mode runs it:
// the harness tw_issuer_node_child is our child, and this test, its parent,
// builds each arrangement of its standard streams and plays the client. The
// harness runs on a simulated Mac, so that its 5 s and 300 s limits move
// with the Mac's clock.

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/crypto/aes_gcm.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/key_agreement.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/automation/remote_issuer_node_json.hpp"
#include "remote/automation/remote_issuer_node_request.hpp"
#include "remote/automation/testing_remote_automation.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using namespace RemoteIssuerNodeChannel;
using platform::UniqueFd;

using testing::Ends;
using testing::socketPair;

void sendText(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// One line from `fd` without its line feed, or what came before the end or
// the time limit.
std::string readLine(int fd, int limitMs = 20'000) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char byte = 0;
    if (::read(fd, &byte, 1) != 1) break;
    if (byte == '\n') return line;
    line += byte;
  }
  return line;
}

// Waits until the peer of `fd` has taken everything we sent: the harness has
// read it, so it exists and its clocks have started.
void waitUntilTaken(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::realTimeLimit(60'000));
  int unread = 0;
  while (std::chrono::steady_clock::now() < end && ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(unread, 0) << "the harness never read its input";
}

const std::string kClientNonce = encode(std::vector<uint8_t>(32, 0x11));

std::string startLine(std::string_view ending = "\n") {
  return "{\"v\":1,\"phase\":\"start\",\"clientNonce\":\"" + kClientNonce + "\"}" + std::string(ending);
}

// The harness, our child, with the given descriptors as its standard input,
// output and descriptor 3, and its standard error on a pipe of ours.
class NodeChild {
 public:
  NodeChild(const std::string& home, int input, int output, const std::vector<std::string>& arguments,
            int extra = -1) {
    auto errors = platform::makePipe();
    if (!errors) return;
    const std::string program = (testing::buildDirectory() / "tw_issuer_node_child").string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + home);
    std::vector<char*> argv, envp;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int error = errors->write.get();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after fork() in a threaded process.
      ::dup2(input, 0);
      ::dup2(output, 1);
      ::dup2(error, 2);
      if (extra >= 0) ::dup2(extra, 3);
      ::syscall(SYS_close_range, extra >= 0 ? 4 : 3, ~0U, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    errors_ = std::move(errors->read);
  }
  ~NodeChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  NodeChild(const NodeChild&) = delete;
  NodeChild& operator=(const NodeChild&) = delete;

  bool started() const { return pid_ > 0; }
  // How it ended: its one report line ("ok" or "<code> <stage>").
  std::string report() {
    const std::string line = readLine(errors_.get(), 60'000);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return line;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd errors_;
};

class RemoteIssuerNodeChannelProcess : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  // Moves the Mac's clock, as every process of it sees it.
  void advance(const char* step) { ASSERT_EQ(mac_.sim({"clock", "advance", step}).exit, 0); }

  // The request line a client sends after `challenge`, to expire at
  // `expiresAt`, padded with white space inside the object by `padding` bytes.
  std::string requestLine(const std::string& challenge, int64_t expiresAt, size_t padding = 0) const {
    const auto issuer = JSON::object(challenge);
    const std::string issuerNonce = issuer ? issuer->at("issuerNonce").get<std::string>() : std::string();
    const nlohmann::json members{{"v", 1},
                                 {"phase", "request"},
                                 {"origin", "https://relay.example"},
                                 {"hostId", encode(std::vector<uint8_t>(32, 0x05))},
                                 {"deviceId", encode(std::vector<uint8_t>(32, 0x06))},
                                 {"caps", nlohmann::json::array({"status.read"})},
                                 {"expiresAt", expiresAt},
                                 {"clientNonce", kClientNonce},
                                 {"issuerNonce", issuerNonce},
                                 {"recipientPublicKey", encode(recipient_.publicX963())},
                                 {"sig", encode(std::vector<uint8_t>(64, 0x01))}};
    std::string line = members.dump();
    line.insert(1, padding, ' ');
    return line + "\n";
  }

  static int64_t wallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

  // Starts the harness on two fresh pairs and plays the client up to the
  // challenge: the harness, our two ends and the challenge line.
  struct Conversation {
    std::unique_ptr<NodeChild> child;
    Ends input;
    Ends output;
    std::string challenge;
  };
  Conversation converse(const std::vector<std::string>& arguments) {
    Conversation c{nullptr, socketPair(), socketPair(), {}};
    c.child = std::make_unique<NodeChild>(mac_.home(), c.input.theirs.get(), c.output.theirs.get(), arguments);
    c.input.theirs.reset();
    c.output.theirs.reset();
    sendText(c.input.ours.get(), startLine());
    c.challenge = readLine(c.output.ours.get());
    return c;
  }

  testing::SimulatedMac mac_;
  platform::crypto::P256PrivateKey recipient_ = platform::crypto::P256PrivateKey::generate().value();
};

TEST_F(RemoteIssuerNodeChannelProcess, ConversesFourLinesWithItsParent) {
  auto c = converse({});
  ASSERT_TRUE(c.child->started());
  // The challenge: compact, exactly four members, our nonce and a fresh one.
  const auto challenge = JSON::object(c.challenge);
  ASSERT_TRUE(challenge) << c.challenge;
  EXPECT_EQ(challenge->size(), 4u);
  EXPECT_EQ(JSON::integer(c.challenge, "v").value(), 1);
  EXPECT_EQ(challenge->at("phase"), "challenge");
  EXPECT_EQ(challenge->at("clientNonce"), kClientNonce);
  const std::string issuerNonce = challenge->at("issuerNonce").get<std::string>();
  EXPECT_TRUE(decode(issuerNonce, 32));
  EXPECT_EQ(compact(nlohmann::json(*challenge)).value(), c.challenge) << "written compactly";

  const std::string request = requestLine(c.challenge, wallSeconds() + 600);
  sendText(c.input.ours.get(), request);
  ASSERT_EQ(::shutdown(c.input.ours.get(), SHUT_WR), 0);
  const std::string sealed = readLine(c.output.ours.get());
  EXPECT_EQ(c.child->report(), "ok");
  EXPECT_EQ(readLine(c.output.ours.get(), 1'000), "") << "one line only";

  // The reply opens with our recipient key over the request's transcript.
  const auto parsed = Request::init(request.substr(0, request.size() - 1), kClientNonce, issuerNonce, wallSeconds());
  ASSERT_TRUE(parsed) << parsed.error();
  const auto reply = JSON::object(sealed);
  ASSERT_TRUE(reply) << sealed;
  EXPECT_EQ(reply->at("phase"), "sealed");
  std::array<uint8_t, 32> hostScalar{};
  hostScalar[31] = 6;
  const auto host = platform::crypto::P256PrivateKey::fromScalar(hostScalar).value();
  const auto transcript = parsed->transcript();
  const auto secret = platform::crypto::p256SharedSecret(recipient_, host.publicKey()).value();
  const auto key = platform::crypto::hkdfSha256(secret.bytes(), platform::crypto::sha256(transcript),
                                                std::span(reinterpret_cast<const uint8_t*>("TWK-ISSUER-NODE/1/seal"), 22),
                                                32)
                       .value();
  auto box = RemoteBytes::decode(reply->at("ciphertext").get<std::string>());
  const auto tag = decode(reply->at("tag").get<std::string>(), 16);
  const auto iv = decode(reply->at("iv").get<std::string>(), 12);
  ASSERT_TRUE(box && tag && iv);
  box->insert(box->end(), tag->begin(), tag->end());
  const auto opened = platform::crypto::aesGcmOpen(key, *iv, *box, transcript);
  ASSERT_TRUE(opened);
  const std::string plaintext(opened->begin(), opened->end());
  EXPECT_NE(plaintext.find("\"credential\":\"a1."), std::string::npos);
}

TEST_F(RemoteIssuerNodeChannelProcess, ReadsInputOnlyWithinItsDeadlinesAndItsBudget) {
  struct Row {
    const char* name;
    std::function<void(RemoteIssuerNodeChannelProcess&, int input, int output)> client;
    std::string report;  // its first word, the code
  };
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  const Row rows[] = {
      {"a start line in pieces",
       [&](auto&, int input, int output) {
         const std::string line = startLine();
         sendText(input, line.substr(0, 10));
         pause();
         sendText(input, line.substr(10));
         EXPECT_NE(readLine(output).find("\"challenge\""), std::string::npos);
       },
       "protocol"},  // the input then ends before a request line
      {"a carriage return before the line feed",
       [&](auto&, int input, int output) {
         sendText(input, startLine("\r\n"));
         EXPECT_NE(readLine(output).find("\"challenge\""), std::string::npos);
       },
       "protocol"},
      {"a start line still incomplete after 5 s",
       [&](auto& test, int input, int) {
         sendText(input, startLine().substr(0, 10));
         waitUntilTaken(input);
         test.advance("6s");
       },
       "expired"},
      {"a byte after the start line in the same receive",
       [&](auto&, int input, int) { sendText(input, startLine() + "{"); }, "protocol"},
      {"a start line of 4,097 bytes",
       [&](auto&, int input, int) {
         std::string line = startLine();
         line.insert(1, 4'097 - line.size(), ' ');
         sendText(input, line);
       },
       "protocol"},
      {"a request with the sending side left open",
       [&](auto& test, int input, int output) {
         sendText(input, startLine());
         sendText(input, test.requestLine(readLine(output), wallSeconds() + 600));
         waitUntilTaken(input);
         test.advance("6s");
       },
       "expired"},
      {"a byte after the request line",
       [&](auto& test, int input, int output) {
         sendText(input, startLine());
         sendText(input, test.requestLine(readLine(output), wallSeconds() + 600));
         waitUntilTaken(input);
         sendText(input, "x");
         ::shutdown(input, SHUT_WR);
       },
       "protocol"},
      {"the 4,097th byte across two lines",
       [&](auto& test, int input, int output) {
         std::string start = startLine();
         start.insert(1, 2'048 - start.size(), ' ');
         sendText(input, start);
         const std::string challenge = readLine(output);
         const std::string request = test.requestLine(challenge, wallSeconds() + 600);
         sendText(input, test.requestLine(challenge, wallSeconds() + 600, 2'049 - request.size()));
       },
       "protocol"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto input = socketPair();
    auto output = socketPair();
    NodeChild child(mac_.home(), input.theirs.get(), output.theirs.get(), {});
    ASSERT_TRUE(child.started());
    input.theirs.reset();
    output.theirs.reset();
    row.client(*this, input.ours.get(), output.ours.get());
    input.ours.reset();
    const std::string report = child.report();
    EXPECT_EQ(report.substr(0, report.find(' ')), row.report) << report;
  }
}

TEST_F(RemoteIssuerNodeChannelProcess, WritesLinesOnlyWithinTheLineAndTotalLimits) {
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"lines", "4096"}, "ok"},
      {{"lines", "4097"}, "protocol"},
      {{"lines", "4096", "4096"}, "protocol"},
  };
  for (const auto& [arguments, expected] : rows) {
    SCOPED_TRACE(arguments.back());
    auto c = converse(arguments);
    sendText(c.input.ours.get(), requestLine(c.challenge, wallSeconds() + 600));
    ::shutdown(c.input.ours.get(), SHUT_WR);
    const std::string report = c.child->report();
    EXPECT_EQ(report.substr(0, report.find(' ')), expected) << report;
    if (arguments[1] == "4096") EXPECT_EQ(readLine(c.output.ours.get(), 2'000).size(), 4'095u);
  }
}

// A pair made by a process other than the parent, handed to us whole.
Ends pairMadeElsewhere() {
  auto courier = socketPair();
  const pid_t maker = ::fork();
  if (maker == 0) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ::_exit(1);
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(fds))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(fds));
    std::memcpy(CMSG_DATA(rights), fds, sizeof(fds));
    ::_exit(::sendmsg(courier.theirs.get(), &message, 0) == 1 ? 0 : 1);
  }
  ::waitpid(maker, nullptr, 0);
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  if (::recvmsg(courier.ours.get(), &message, MSG_CMSG_CLOEXEC) != 1) return {};
  int fds[2] = {-1, -1};
  std::memcpy(fds, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof(fds));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST_F(RemoteIssuerNodeChannelProcess, RefusesEveryStandardOutputThatIsNotAPrivatePairToTheParent) {
  const std::filesystem::path folder = std::filesystem::path(mac_.home()) / "sockets";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "listener").string();
  const UniqueFd named(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(named.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(named.get(), 4), 0);
  // The two ends of one connection to the named listener: connecting, accepted.
  const auto connection = [&] {
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    UniqueFd accepted(::accept4(named.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return std::pair(std::move(client), std::move(accepted));
  };

  struct Row {
    const char* name;
    // Our end, the harness's standard output, and a process that also holds it.
    std::function<std::pair<UniqueFd, UniqueFd>()> arrange;
    std::string stage;
  };
  const Row rows[] = {
      {"a datagram pair",
       [] {
         auto pair = socketPair(SOCK_DGRAM);
         return std::pair(std::move(pair.ours), std::move(pair.theirs));
       },
       "socket-proc-info"},
      {"a listening socket",
       [] {
         UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         const sa_family_t family = AF_UNIX;
         ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&family), sizeof(family));
         ::listen(listener.get(), 1);
         return std::pair(UniqueFd(), std::move(listener));
       },
       "socket-proc-info"},
      {"the accepted end of a named listener's connection",
       [&] {
         auto [client, accepted] = connection();
         return std::pair(std::move(client), std::move(accepted));
       },
       "socket-local-address"},
      {"the connecting end",
       [&] {
         auto [client, accepted] = connection();
         return std::pair(std::move(accepted), std::move(client));
       },
       "socket-peer-address"},
      {"a pair another process made",
       [] {
         auto pair = pairMadeElsewhere();
         return std::pair(std::move(pair.ours), std::move(pair.theirs));
       },
       "socket-peer-token"},
      {"a pipe",
       [] {
         auto pipe = platform::makePipe().value();
         return std::pair(std::move(pipe.read), std::move(pipe.write));
       },
       "socket-file"},
      {"a regular file",
       [&] {
         return std::pair(UniqueFd(), UniqueFd(::open((folder / "file").c_str(),
                                                       O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
       },
       "socket-file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto input = socketPair();
    auto [ours, theirs] = row.arrange();
    ASSERT_TRUE(theirs);
    NodeChild child(mac_.home(), input.theirs.get(), theirs.get(), {});
    ASSERT_TRUE(child.started());
    input.theirs.reset();
    theirs.reset();
    sendText(input.ours.get(), startLine());
    EXPECT_EQ(child.report(), "forbidden " + row.stage);
  }

  // Held by another process too: a child of ours that shares the end.
  {
    auto input = socketPair();
    auto output = socketPair();
    const auto holder = platform::spawnProgram("/bin/sleep", {"60"}, std::nullopt, {-1, output.theirs.get(), -1});
    ASSERT_TRUE(holder);
    NodeChild child(mac_.home(), input.theirs.get(), output.theirs.get(), {});
    input.theirs.reset();
    output.theirs.reset();
    sendText(input.ours.get(), startLine());
    EXPECT_EQ(child.report(), "forbidden socket-exclusive");
    ::kill(*holder, SIGKILL);
    ::waitpid(*holder, nullptr, 0);
  }
}

TEST_F(RemoteIssuerNodeChannelProcess, StartsOnlyOnTwoSeparateConnectionsToTheParent) {
  {
    SCOPED_TRACE("one socket for both");
    auto both = socketPair();
    NodeChild child(mac_.home(), both.theirs.get(), both.theirs.get(), {});
    both.theirs.reset();
    sendText(both.ours.get(), startLine());
    const std::string report = child.report();
    EXPECT_EQ(report.substr(0, report.find(' ')), "forbidden") << report;
  }
  {
    SCOPED_TRACE("the two ends of one pair");
    auto pair = socketPair();
    sendText(pair.theirs.get(), startLine());  // waits on `ours`, the harness's input
    NodeChild child(mac_.home(), pair.ours.get(), pair.theirs.get(), {});
    pair.ours.reset();
    pair.theirs.reset();
    EXPECT_EQ(child.report(), "forbidden socket-verified");
  }
}

TEST_F(RemoteIssuerNodeChannelProcess, ProvesTheOutputAgainAfterTheStart) {
  {
    SCOPED_TRACE("another socket on standard output");
    auto input = socketPair();
    auto output = socketPair();
    auto replacement = socketPair();
    NodeChild child(mac_.home(), input.theirs.get(), output.theirs.get(), {"swap-output"}, replacement.theirs.get());
    input.theirs.reset();
    output.theirs.reset();
    replacement.theirs.reset();
    sendText(input.ours.get(), startLine());
    EXPECT_NE(readLine(output.ours.get()).find("\"challenge\""), std::string::npos);
    EXPECT_EQ(child.report(), "forbidden socket-verified");
  }
  {
    SCOPED_TRACE("the parent gone");
    auto errors = platform::makePipe().value();
    auto answers = platform::makePipe().value();
    const std::string program = (testing::buildDirectory() / "tw_issuer_node_child").string();
    const auto parent =
        platform::spawnProgram(program, {"parent", program}, std::nullopt, {-1, answers.write.get(), errors.write.get()});
    ASSERT_TRUE(parent);
    errors.write.reset();
    answers.write.reset();
    EXPECT_FALSE(readLine(answers.read.get()).empty()) << "the stand-in parent saw its challenge";
    ::waitpid(*parent, nullptr, 0);
    EXPECT_EQ(readLine(errors.read.get(), 30'000), "forbidden socket-file");
  }
}

TEST_F(RemoteIssuerNodeChannelProcess, EndsWithTheLifetimeAndBindsTheRequestsExpiryOnce) {
  {
    SCOPED_TRACE("300 s after creation");
    auto c = converse({});
    advance("301s");
    // The channel may end at its lifetime before it reads the request, and
    // then a send finds no reader: that end is what the report must say.
    const std::string request = requestLine(c.challenge, wallSeconds() + 600);
    (void)::send(c.input.ours.get(), request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(c.input.ours.get(), SHUT_WR);
    const std::string report = c.child->report();
    EXPECT_EQ(report.substr(0, report.find(' ')), "expired") << report;
  }
  {
    SCOPED_TRACE("an expiry before any is bound");
    auto input = socketPair();
    auto output = socketPair();
    NodeChild child(mac_.home(), input.theirs.get(), output.theirs.get(), {"bind-early"});
    EXPECT_EQ(child.report(), "forbidden initialization");
  }
  const std::pair<std::vector<std::string>, std::string> bound[] = {
      {{"other-expiry"}, "forbidden socket-verified"},
      {{"--now-offset", "-600"}, "expired socket-verified"},
  };
  for (const auto& [arguments, expected] : bound) {
    SCOPED_TRACE(arguments.front());
    auto c = converse(arguments);
    // Already past on the channel's clocks, though ahead of the owner's `now`.
    const int64_t expiresAt = arguments.front() == "other-expiry" ? wallSeconds() + 600 : wallSeconds() - 100;
    sendText(c.input.ours.get(), requestLine(c.challenge, expiresAt));
    ::shutdown(c.input.ours.get(), SHUT_WR);
    EXPECT_EQ(c.child->report(), expected);
  }
}

// A service manager or an init that never calls setsid() starts us in
// session 0, and so do sessions led from outside our pid namespace: the
// channel must converse there as anywhere. The conversation runs once more in
// a new pid namespace, where our session reads as 0, behind a shell so that
// the harness's parent is no init. Skipped where this user may not make one.
TEST(RemoteIssuerNodeChannelSession, ConversesInSessionZero) {
  const std::filesystem::path unshare = "/usr/bin/unshare";
  const QStringList namespaced{"--pid", "--fork", "--mount-proc"};
  testing::SimulatedMac mac;
  ASSERT_TRUE(mac.initialized());
  if (!std::filesystem::exists(unshare) ||
      testing::runProgram(unshare, namespaced + QStringList{"true"}, mac.home()).exit != 0) {
    GTEST_SKIP() << "this user cannot make a pid namespace";
  }
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto run = testing::runProgram(
      unshare,
      namespaced + QStringList{"sh", "-c", "test \"$(cut -d' ' -f6 /proc/$$/stat)\" -eq 0 && \"$0\" \"$1\"; exit $?",
                               QString::fromStdString(self.string()),
                               "--gtest_filter=RemoteIssuerNodeChannelProcess.ConversesFourLinesWithItsParent"},
      mac.home(), {}, 120'000);
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tw
