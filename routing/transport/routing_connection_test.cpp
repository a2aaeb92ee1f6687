#include "routing/transport/routing_connection.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <vector>

#include "base/uuid_text.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "routing/transport/routing_wire_framer.hpp"
#include "routing/transport/testing_routing_connection.hpp"
#include "routing/transport/testing_routing_wire.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Case = RoutingTransportError::Case;
using Testing = RoutingConnectionTesting;

// What a connection reported.
struct Record {
  std::vector<RoutingWireMessage> messages;
  std::vector<std::optional<RoutingTransportError>> closes;
  std::vector<std::string> order;  // "cleanup" and "close", as they ran
};

class RoutingConnectionTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    renewPair();
  }

  void TearDown() override {
    releaseNear();
    drain();
  }

  // The near end, unless a connection took it over.
  void releaseNear() {
    if (near_ >= 0 && !nearTaken_) ::close(near_);
    near_ = -1;
    nearTaken_ = false;
  }

  // A new pair of ends, for a test that tries several links in turn.
  void renewPair() {
    releaseNear();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near_ = fds[0];
    far_.reset(fds[1]);
    platform::setNonBlocking(far_.get());
  }

  // A connection over the near end, reporting into `record_`.
  std::shared_ptr<RoutingConnection> connect(RoutingConnectionSettings settings = {}) {
    settings.clock = &clock_;
    nearTaken_ = true;
    auto made = RoutingConnection::make(near_, near_, settings, [this] { record_.order.push_back("cleanup"); });
    EXPECT_TRUE(made);
    if (!made) return nullptr;
    watch(**made);
    return *made;
  }

  void watch(RoutingConnection& connection) {
    connection.onMessage = [this](const RoutingWireMessage& message) { record_.messages.push_back(message); };
    connection.onClose = [this](std::optional<RoutingTransportError> error) {
      record_.order.push_back("close");
      record_.closes.push_back(error);
    };
  }

  void sendFromFar(std::string_view bytes) {
    ASSERT_EQ(::send(far_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    drain();
  }

  // The messages the far end has received so far.
  std::vector<RoutingWireMessage> receivedAtFar() {
    char buffer[65'536];
    ssize_t n;
    while ((n = ::recv(far_.get(), buffer, sizeof(buffer), 0)) > 0) {
      auto read = farFramer_.append({buffer, size_t(n)});
      EXPECT_TRUE(read);
      if (read) farReceived_.insert(farReceived_.end(), read->begin(), read->end());
    }
    return farReceived_;
  }

  // Fills the near end's send buffer, so that the connection's writes wait.
  void fillNearBuffer() {
    platform::setNonBlocking(near_);
    const std::string junk(65'536, ' ');
    while (::send(near_, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  }

  int near_ = -1;
  bool nearTaken_ = false;
  platform::UniqueFd far_;
  Record record_;
  RoutingWireFramer farFramer_;
  std::vector<RoutingWireMessage> farReceived_;
};

RoutingWireMessage statusOfLine(size_t lineBytes) {
  RoutingWireMessage message{RoutingWireKind::status};
  message.status = std::string(lineBytes - 30, 's');  // {"kind":"status","status":""} and its line feed
  return message;
}

TEST_F(RoutingConnectionTest, EndsASilentLinkAfterTenSecondsThoughItsPingsGoOut) {
  auto connection = connect();
  for (int second = 1; second <= 9; ++second) {
    advance(1s);
    Testing::tick(*connection);
  }
  EXPECT_FALSE(connection->isClosed());
  EXPECT_EQ(receivedAtFar().size(), 4u);  // a ping every 2 s of silence
  advance(1s);
  Testing::tick(*connection);
  EXPECT_TRUE(connection->isClosed());
  EXPECT_EQ(record_.closes, (std::vector<std::optional<RoutingTransportError>>{RoutingTransportError(Case::timeout)}));
}

TEST_F(RoutingConnectionTest, PingsAQuietLinkAndAnswersThePeersPings) {
  auto connection = connect();
  advance(1900ms);
  Testing::tick(*connection);
  EXPECT_TRUE(receivedAtFar().empty());
  advance(100ms);
  Testing::tick(*connection);
  const auto pings = receivedAtFar();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].kind, RoutingWireKind::ping);
  ASSERT_TRUE(pings[0].requestID);
  EXPECT_TRUE(isUuidText(*pings[0].requestID, UuidCase::upper));

  sendFromFar("{\"kind\":\"ping\",\"requestID\":\"R-1\"}\n");
  const auto answered = receivedAtFar();
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[1].kind, RoutingWireKind::pong);
  EXPECT_EQ(answered[1].requestID, "R-1");
  ASSERT_EQ(record_.messages.size(), 1u);
  EXPECT_EQ(record_.messages[0].kind, RoutingWireKind::ping);
}

TEST_F(RoutingConnectionTest, AdmitsOnlyTheExpectedMacFirst) {
  RoutingWireMessage hello = testing::everyFieldMessage(RoutingWireKind::hello);
  hello.hello->deviceID = "laptop";
  RoutingWireMessage otherMac = hello;
  otherMac.hello->deviceID = "elsewhere";
  // A kind other than hello does not name the Mac, whatever it carries; a
  // hello line without its record never gets past the framer.
  RoutingWireMessage notAHello = hello;
  notAHello.kind = RoutingWireKind::ping;
  for (const RoutingWireMessage& first : {RoutingWireMessage{RoutingWireKind::ping}, otherMac, notAHello}) {
    auto connection = connect({.expectedDeviceID = "laptop"});
    sendFromFar(*RoutingWireFramer::encode(first));
    EXPECT_TRUE(connection->isClosed());
    EXPECT_EQ(record_.closes,
              (std::vector<std::optional<RoutingTransportError>>{RoutingTransportError(Case::unauthorizedPeer)}));
    EXPECT_TRUE(record_.messages.empty());
    record_ = {};
    renewPair();
  }

  auto connection = connect({.expectedDeviceID = "laptop"});
  sendFromFar(*RoutingWireFramer::encode(hello) + "{\"kind\":\"ack\"}\n");
  EXPECT_FALSE(connection->isClosed());
  ASSERT_EQ(record_.messages.size(), 2u);
  EXPECT_EQ(record_.messages[0], hello);
  EXPECT_EQ(record_.messages[1].kind, RoutingWireKind::ack);
}

TEST_F(RoutingConnectionTest, HoldsAQueueOfExactlyItsLimit) {
  for (const size_t last : {size_t(32'768), size_t(32'769)}) {
    fillNearBuffer();
    auto connection = connect();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(connection->send(statusOfLine(32'768)));
    const auto sent = connection->send(statusOfLine(last));
    if (last == 32'768) {
      EXPECT_TRUE(sent);
      EXPECT_EQ(Testing::queuedBytes(*connection), 262'144u);
      EXPECT_TRUE(Testing::hasWriteSource(*connection));
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), RoutingTransportError(Case::queueFull));
      EXPECT_EQ(record_.closes,
                (std::vector<std::optional<RoutingTransportError>>{RoutingTransportError(Case::queueFull)}));
    }
    connection->close();
    record_ = {};
    renewPair();
  }
}

TEST_F(RoutingConnectionTest, TellsACleanEndFromOneInsideALine) {
  for (const auto& [bytes, reason] : {std::pair<std::string, Case>{"{\"kind\":\"ack\"}\n", Case::closed},
                                      {"{\"kind\":\"ack\"}\n{\"kind\":\"ac", Case::invalidMessage}}) {
    auto connection = connect();
    ASSERT_EQ(::send(far_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    far_.reset();
    drain();
    EXPECT_EQ(record_.messages.size(), 1u);
    EXPECT_EQ(record_.closes, (std::vector<std::optional<RoutingTransportError>>{RoutingTransportError(reason)}));
    record_ = {};
    renewPair();
  }
}

TEST_F(RoutingConnectionTest, ClosesOnceCleaningUpFirst) {
  auto connection = connect();
  connection->close();
  connection->close();
  EXPECT_EQ(record_.order, (std::vector<std::string>{"cleanup", "close"}));
  EXPECT_EQ(record_.closes, (std::vector<std::optional<RoutingTransportError>>{std::nullopt}));
  const auto sent = connection->send(RoutingWireMessage{RoutingWireKind::ping});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), RoutingTransportError(Case::closed));
  // The peer sees the end.
  char byte;
  EXPECT_EQ(::recv(far_.get(), &byte, 1, 0), 0);
}

TEST_F(RoutingConnectionTest, DeliversNothingMoreOnceAHandlerCloses) {
  auto connection = connect();
  connection->onMessage = [this, weak = std::weak_ptr<RoutingConnection>(connection),
                            note = std::string("handled after the close")](const RoutingWireMessage& m) {
    record_.messages.push_back(m);
    if (auto self = weak.lock()) self->close();
    // What the handler holds outlives the close it made.
    record_.order.push_back(note);
  };
  sendFromFar("{\"kind\":\"ping\"}\n{\"kind\":\"pong\"}\n{\"kind\":\"ack\"}\n");
  EXPECT_EQ(record_.order.back(), "handled after the close");
  ASSERT_EQ(record_.messages.size(), 1u);
  EXPECT_EQ(record_.messages[0].kind, RoutingWireKind::ping);
  EXPECT_EQ(record_.closes, (std::vector<std::optional<RoutingTransportError>>{std::nullopt}));
}

TEST_F(RoutingConnectionTest, SurvivesAnOwnerThatLetsGoInsideItsHandler) {
  auto connection = connect();
  connection->onMessage = [this, &connection](const RoutingWireMessage& m) {
    record_.messages.push_back(m);
    connection.reset();
  };
  sendFromFar("{\"kind\":\"ping\"}\n{\"kind\":\"pong\"}\n");
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(record_.messages.size(), 2u);
  drain();
  // The release closes it: what was read is still delivered, then the close.
  EXPECT_EQ(record_.order, (std::vector<std::string>{"cleanup", "close"}));
  EXPECT_EQ(record_.closes, (std::vector<std::optional<RoutingTransportError>>{RoutingTransportError(Case::closed)}));
}

TEST_F(RoutingConnectionTest, WaitsForAPeerThatStopsReadingAndDrainsInOrder) {
  fillNearBuffer();
  auto connection = connect();
  for (uint64_t seq = 0; seq < 100; ++seq) ASSERT_TRUE(connection->send(testing::routedPointerMove(seq)));
  EXPECT_TRUE(Testing::hasWriteSource(*connection));
  EXPECT_GT(Testing::queuedBytes(*connection), 0u);

  // The far end reads the filler first, then every message in turn.
  std::string filler;
  char buffer[65'536];
  std::vector<RoutingWireMessage> received;
  ASSERT_TRUE(testing::spinUntil([&] {
    ssize_t n;
    while ((n = ::recv(far_.get(), buffer, sizeof(buffer), 0)) > 0) {
      std::string_view bytes(buffer, size_t(n));
      while (!bytes.empty() && bytes.front() == ' ') bytes.remove_prefix(1);
      auto read = farFramer_.append(bytes);
      EXPECT_TRUE(read);
      if (read) received.insert(received.end(), read->begin(), read->end());
    }
    return received.size() == 100;
  }));
  for (uint64_t seq = 0; seq < 100; ++seq) EXPECT_EQ(received[seq], testing::routedPointerMove(seq));
  EXPECT_FALSE(Testing::hasWriteSource(*connection));
  EXPECT_EQ(Testing::queuedBytes(*connection), 0u);
}

TEST_F(RoutingConnectionTest, ReleasedWhileOpenItClosesOnALaterTurn) {
  auto connection = connect();
  connection.reset();
  EXPECT_TRUE(record_.order.empty());
  drain();
  EXPECT_EQ(record_.order, (std::vector<std::string>{"cleanup", "close"}));
  EXPECT_EQ(record_.closes, (std::vector<std::optional<RoutingTransportError>>{RoutingTransportError(Case::closed)}));
  char byte;
  EXPECT_EQ(::recv(far_.get(), &byte, 1, 0), 0);
}

std::atomic<int> pipeSignals{0};

TEST_F(RoutingConnectionTest, EndsAPipeLinkWhoseReaderWentAwayWithoutASignal) {
  releaseNear();
  auto incoming = platform::makePipe();
  auto outgoing = platform::makePipe();
  ASSERT_TRUE(incoming && outgoing);
  outgoing->read.reset();
  struct sigaction counting {}, previous{};
  counting.sa_handler = [](int) { ++pipeSignals; };
  ASSERT_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);

  RoutingConnectionSettings settings;
  settings.clock = &clock_;
  auto made = RoutingConnection::make(incoming->read.release(), outgoing->write.release(), settings);
  ASSERT_TRUE(made) << made.error().errorDescription();
  watch(**made);
  const auto sent = (*made)->send(RoutingWireMessage{RoutingWireKind::ping});
  ::sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), RoutingTransportError(Case::closed));
  EXPECT_EQ(record_.closes,
            (std::vector<std::optional<RoutingTransportError>>{RoutingTransportError::system("write", EPIPE)}));
  EXPECT_EQ(pipeSignals.load(), 0);
}

}  // namespace
}  // namespace tw
