#include "routing/transport/routing_wire_framer.hpp"

#include <gtest/gtest.h>

#include "routing/transport/testing_routing_wire.hpp"

namespace tw {
namespace {

using Case = RoutingTransportError::Case;

const RoutingTransportError invalid(Case::invalidMessage);
const RoutingTransportError tooLarge(Case::frameTooLarge);

// A readable ping line of exactly `bytes` bytes before its line feed: an
// unknown member pads it.
std::string pingLineOf(size_t bytes) {
  const std::string head = "{\"kind\":\"ping\",\"pad\":\"";
  const std::string tail = "\"}";
  return head + std::string(bytes - head.size() - tail.size(), 'p') + tail;
}

// The JSON form of a status message whose JSON is exactly `bytes` long: a
// hello of long display texts carries most of it, the status text the rest.
RoutingWireMessage statusMessageOf(size_t bytes) {
  RoutingWireMessage message{RoutingWireKind::status};
  message.hello = RoutingWireHello{1, "studio", {}, {false, false, false}, "inactive"};
  for (int i = 0; i < 48; ++i) {
    RoutingWireDisplay display = testing::routingWireDisplay(i % 10);
    display.physicalID = std::string(256, 'i');
    display.uuid = std::string(256, 'u');
    message.hello->displays.push_back(display);
  }
  message.status = "";
  const size_t base = RoutingWireFramer::encode(message)->size() - 1;
  message.status = std::string(bytes - base, 's');
  return message;
}

TEST(RoutingWireFramer, ReadsOnlyLinesOfTheExactShape) {
  const std::pair<const char*, bool> lines[] = {
      {R"({"kind":"ping"})", true},
      {R"({"kind":"Ack"})", false},
      {R"({"kind":"ack","extra":{"anything":[1,2]}})", true},
      {R"({"kind":"ping","session":null,"hello":null})", true},
      {R"({"kind":"ping","kind":"pong"})", false},
      {R"({"kind":"ping","point":{"x":1,"y":2,"x":3}})", false},
      {R"({"kind":"input","session":"6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F","seq":18446744073709551615,"input":{"kind":"keyDown","keyCode":65535}})", true},
      {R"({"kind":"input","session":"6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F","seq":1.0,"input":{"kind":"keyDown","keyCode":1.0}})", true},
      {R"({"kind":"input","session":"6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F","seq":0,"input":{"kind":"keyDown","keyCode":65536}})", false},
      {R"({"kind":"ping","seq":-1})", false},
      {R"({"kind":"ping","seq":1.5})", false},
      {R"({"kind":"ping","seq":18446744073709551616})", false},
      {R"({"kind":"ping","seq":"1"})", false},
      {R"({"kind":"input","session":"6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F","seq":1,"input":{"kind":"keyDown","keyCode":1,"repeatPress":1}})", false},
      {R"({"kind":"input","session":"6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F","seq":1,"input":{"kind":"MouseMoved","point":{"x":0,"y":0}}})", false},
      {R"({"kind":"ping","point":{"x":1}})", false},
      {R"({"kind":"hello","hello":{"protocolVersion":1,"deviceID":"d","displays":[{"uuid":"u","physicalID":"p","deviceID":"d","nativeFrame":{"x":0,"y":0,"width":1,"height":1},"physicalFrame":{"x":0,"y":0,"width":1}}],"permissions":{"accessibility":true,"listen":true,"post":true},"configDigest":""}})", false},
      {R"(["kind","ping"])", false},
      {R"({"kind":"ping"} {})", false},
      {"{\"kind\":\"ping\",\"status\":\"\xff\"}", false},
  };
  for (const auto& [line, readable] : lines) {
    RoutingWireFramer framer;
    const auto read = framer.append(std::string(line) + "\n");
    EXPECT_EQ(read.hasValue(), readable) << line;
    if (!read) EXPECT_EQ(read.error(), invalid) << line;
  }
  RoutingWireFramer framer;
  const auto big = framer.append(
      R"({"kind":"input","session":"6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F","seq":18446744073709551615,"input":{"kind":"keyDown","keyCode":65535}})"
      "\n");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->front().seq, 18'446'744'073'709'551'615ULL);
  EXPECT_EQ(big->front().input->keyCode, 65'535);
}

TEST(RoutingWireFramer, HoldsALineToItsLimit) {
  RoutingWireFramer framer;
  const auto longest = framer.append(pingLineOf(RoutingWireFramer::maximumLineBytes) + "\n");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 1u);

  RoutingWireFramer over;
  ASSERT_TRUE(over.append(std::string(RoutingWireFramer::maximumLineBytes - 1, ' ')));
  const auto refused = over.append("{}\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), tooLarge);
  // The byte that would pass the limit is never stored.
  EXPECT_EQ(over.pending().size(), RoutingWireFramer::maximumLineBytes);
}

TEST(RoutingWireFramer, RefusesEmptyLines) {
  for (const char* data : {"\n", "\n\n", "\r\n"}) {
    RoutingWireFramer framer;
    const auto read = framer.append(data);
    ASSERT_FALSE(read) << data;
    EXPECT_EQ(read.error(), invalid);
  }
}

TEST(RoutingWireFramer, ReturnsLinesWhenTheirLineFeedArrives) {
  const std::string first = *RoutingWireFramer::encode(testing::routedPointerMove(1));
  const std::string second = *RoutingWireFramer::encode(testing::routedPointerMove(2));
  const std::string third = *RoutingWireFramer::encode(testing::everyFieldMessage(RoutingWireKind::hello));
  RoutingWireFramer framer;
  const auto two = framer.append(first + second + third.substr(0, 10));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0], testing::routedPointerMove(1));
  EXPECT_EQ((*two)[1], testing::routedPointerMove(2));
  EXPECT_TRUE(framer.hasPartialFrame());
  const auto none = framer.append(third.substr(10, 100));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const auto rest = framer.append(third.substr(110));
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front(), testing::everyFieldMessage(RoutingWireKind::hello));
  EXPECT_FALSE(framer.hasPartialFrame());
}

TEST(RoutingWireFramer, AFailingLineTakesTheWholeCallWithIt) {
  RoutingWireFramer framer;
  const auto read = framer.append("{\"kind\":\"ping\"}\n{\"kind\":\"Ack\"}\n{\"kind\":\"pong\"}\n");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), invalid);
  // The refused line stays where it failed; what follows it is not read.
  EXPECT_EQ(framer.pending(), "{\"kind\":\"Ack\"}");

  // A line that reads but breaks a rule of the message fails the same way.
  RoutingWireFramer broken;
  const auto unchecked = broken.append("{\"kind\":\"ping\"}\n{\"kind\":\"error\"}\n");
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error(), invalid);
}

TEST(RoutingWireFramer, TakesACarriageReturnAsWhiteSpace) {
  RoutingWireFramer framer;
  const auto read = framer.append("{\"kind\":\"ping\"}\r\n");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().kind, RoutingWireKind::ping);
}

TEST(RoutingWireFramer, EncodesOneLineOfAtMostTheLimit) {
  const auto longest = RoutingWireFramer::encode(statusMessageOf(RoutingWireFramer::maximumLineBytes));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), RoutingWireFramer::maximumLineBytes + 1);
  EXPECT_EQ(longest->back(), '\n');

  const auto over = RoutingWireFramer::encode(statusMessageOf(RoutingWireFramer::maximumLineBytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), tooLarge);
}

TEST(RoutingWireFramer, WritesTextsSoThatOneMessageIsOneLine) {
  RoutingWireMessage message{RoutingWireKind::status};
  message.status = std::string("a\nb\rc\0d\x1f", 9);
  const auto line = RoutingWireFramer::encode(message);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find('\n'), line->size() - 1);
  RoutingWireFramer framer;
  const auto read = framer.append(*line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->front(), message);

  message.status = "\xc3";  // not UTF-8
  const auto refused = RoutingWireFramer::encode(message);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), invalid);
}

}  // namespace
}  // namespace tw
