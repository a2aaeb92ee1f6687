#include "routing/transport/routing_wire_message.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "routing/transport/routing_wire_framer.hpp"
#include "routing/transport/testing_routing_wire.hpp"

namespace tw {
namespace {

using Kind = RoutingWireKind;
using InputKind = RoutingWireInputKind;
using Change = std::function<void(RoutingWireMessage&)>;

const std::string hangul86 = [] {
  std::string text;
  for (int i = 0; i < 86; ++i) text += "가";
  return text;
}();

RoutingWireMessage only(Kind kind) { return RoutingWireMessage{kind}; }

RoutingWireMessage helloWith(size_t displays) {
  RoutingWireMessage message = only(Kind::hello);
  message.hello = RoutingWireHello{1, "studio", {}, {true, true, true}, ""};
  for (size_t i = 0; i < displays; ++i) message.hello->displays.push_back(testing::routingWireDisplay(int(i % 10)));
  return message;
}

RoutingWireMessage inputOf(RoutingWireInput input) {
  RoutingWireMessage message = only(Kind::input);
  message.session = testing::routingSession;
  message.seq = 0;
  message.input = input;
  return message;
}

RoutingWireMessage begin() {
  RoutingWireMessage message = only(Kind::begin);
  message.session = "6f1b8c7e-2d4a-4b59-9e3f-0a1c2b3d4e5f";
  message.point = RoutingWirePoint{1, 2};
  message.targetDisplayUUID = "not a uuid";
  return message;
}

struct ValidationCase {
  const char* name;
  RoutingWireMessage message;
  bool valid;
};

RoutingWireMessage changed(RoutingWireMessage message, const Change& change) {
  change(message);
  return message;
}

TEST(RoutingWireMessage, ValidatesEveryRuleAndNothingMore) {
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<ValidationCase> cases;
  // Identifier texts: 1 to 256 bytes, counted in UTF-8 bytes.
  using Text = std::optional<std::string> RoutingWireMessage::*;
  for (const auto& [field, name] : {std::pair<Text, const char*>{&RoutingWireMessage::session, "session"},
                                    {&RoutingWireMessage::targetDisplayUUID, "targetDisplayUUID"},
                                    {&RoutingWireMessage::requestID, "requestID"}}) {
    for (const auto& [text, valid] : {std::pair<std::string, bool>{std::string(256, 's'), true},
                                      {std::string(257, 's'), false},
                                      {"", false},
                                      {hangul86, false}}) {
      RoutingWireMessage message = only(Kind::ping);
      message.*field = text;
      cases.push_back({name, message, valid});
    }
  }
  cases.insert(cases.end(), {
      {"status of 32768 bytes", changed(only(Kind::status), [](auto& m) { m.status = std::string(32'768, 's'); }), true},
      {"status of 32769 bytes", changed(only(Kind::status), [](auto& m) { m.status = std::string(32'769, 's'); }), false},
      {"empty status", changed(only(Kind::status), [](auto& m) { m.status = ""; }), true},
      {"error of 2048 bytes", changed(only(Kind::error), [](auto& m) { m.error = std::string(2'048, 'e'); }), true},
      {"error of 2049 bytes", changed(only(Kind::error), [](auto& m) { m.error = std::string(2'049, 'e'); }), false},
      {"empty error", changed(only(Kind::error), [](auto& m) { m.error = ""; }), true},
      {"error without error", only(Kind::error), false},
      {"non-finite point", changed(only(Kind::ping), [&](auto& m) { m.point = RoutingWirePoint{0, infinity}; }), false},
      // The hello record.
      {"hello without displays", helloWith(0), true},
      {"hello with one display", helloWith(1), true},
      {"hello with 128 displays", helloWith(128), true},
      {"hello with 129 displays", helloWith(129), false},
      {"hello of protocol 2", changed(helloWith(1), [](auto& m) { m.hello->protocolVersion = 2; }), false},
      {"hello of protocol 2 on a ping", changed(helloWith(1), [](auto& m) {
         m.kind = Kind::ping;
         m.hello->protocolVersion = 2;
       }), false},
      {"hello without device", changed(helloWith(0), [](auto& m) { m.hello->deviceID = ""; }), false},
      {"digest of 257 bytes", changed(helloWith(0), [](auto& m) { m.hello->configDigest = std::string(257, 'a'); }), false},
      {"display of width 0", changed(helloWith(1), [](auto& m) { m.hello->displays[0].nativeFrame.width = 0; }), false},
      {"display of negative height", changed(helloWith(1), [](auto& m) { m.hello->displays[0].physicalFrame.height = -1; }), false},
      {"display past the largest number", changed(helloWith(1), [](auto& m) {
         m.hello->displays[0].physicalFrame.x = 1e308;
         m.hello->displays[0].physicalFrame.width = 1e308;
       }), false},
      {"display without uuid", changed(helloWith(1), [](auto& m) { m.hello->displays[0].uuid = ""; }), false},
      {"hello message without hello", only(Kind::hello), false},
      // What a kind must carry.
      {"begin with a lower-case session and any target", begin(), true},
      {"begin with a session that is no UUID", changed(begin(), [](auto& m) { m.session = "session"; }), false},
      {"begin without point", changed(begin(), [](auto& m) { m.point.reset(); }), false},
      {"begin without target", changed(begin(), [](auto& m) { m.targetDisplayUUID.reset(); }), false},
      {"input of seq 0", inputOf({InputKind::keyUp, {}, {}, 0}), true},
      {"input without seq", changed(inputOf({InputKind::keyUp, {}, {}, 0}), [](auto& m) { m.seq.reset(); }), false},
      {"input without input", changed(inputOf({InputKind::keyUp, {}, {}, 0}), [](auto& m) { m.input.reset(); }), false},
      {"input of a session that is no UUID",
       changed(inputOf({InputKind::keyUp, {}, {}, 0}), [](auto& m) { m.session = "session"; }), false},
      // The input record.
      {"keyDown without keyCode", inputOf({InputKind::keyDown}), false},
      {"flagsChanged without flags", inputOf({InputKind::flagsChanged}), false},
      {"flagsChanged with flags", inputOf({InputKind::flagsChanged, {}, {}, {}, 0}), true},
      {"leftMouseDown without point", inputOf({InputKind::leftMouseDown}), false},
      {"otherMouseDragged without point", inputOf({InputKind::otherMouseDragged}), false},
      {"button 31", inputOf({InputKind::otherMouseDown, RoutingWirePoint{}, 31}), true},
      {"button 32", inputOf({InputKind::otherMouseDown, RoutingWirePoint{}, 32}), false},
      {"button -1", inputOf({InputKind::otherMouseDown, RoutingWirePoint{}, -1}), false},
      {"scroll with scrollY only", inputOf({InputKind::scroll, {}, {}, {}, {}, {}, {}, {}, {}, -3}), true},
      {"scroll with neither amount", inputOf({InputKind::scroll}), false},
      {"non-finite deltaX", inputOf({InputKind::mouseMoved, RoutingWirePoint{}, {}, {}, {}, {}, infinity}), false},
      {"non-finite scrollX", inputOf({InputKind::scroll, {}, {}, {}, {}, {}, {}, {}, -infinity}), false},
      {"input point not finite", inputOf({InputKind::mouseMoved, RoutingWirePoint{-infinity, 0}}), false},
  });
  for (Kind kind : {Kind::ack, Kind::end, Kind::reset, Kind::ping, Kind::pong, Kind::status, Kind::cancel}) {
    cases.push_back({"nothing but kind", only(kind), true});
  }
  for (Kind kind : {Kind::hello, Kind::begin, Kind::input, Kind::error}) {
    cases.push_back({"nothing but kind where more is needed", only(kind), false});
  }
  for (const ValidationCase& c : cases) {
    const RoutingWireMessage before = c.message;
    const auto result = c.message.validate();
    EXPECT_EQ(result.hasValue(), c.valid) << c.name << " (" << rawValue(c.message.kind) << ")";
    if (!result) EXPECT_EQ(result.error(), RoutingTransportError(RoutingTransportError::Case::invalidMessage));
    // Encoding validates first: an invalid message is never written.
    const auto line = RoutingWireFramer::encode(c.message);
    EXPECT_EQ(line.hasValue(), c.valid) << c.name;
    EXPECT_EQ(c.message, before);
  }
}

TEST(RoutingWireMessage, EveryKindWithEveryFieldSurvivesTheWire) {
  std::vector<RoutingWireMessage> messages;
  for (const auto& [kind, raw] : routingWireKindNames) messages.push_back(testing::everyFieldMessage(kind));
  for (const auto& [kind, raw] : routingWireInputKindNames) {
    RoutingWireMessage message = testing::everyFieldMessage(Kind::input);
    message.input = testing::everyFieldInput(kind);
    messages.push_back(message);
  }
  for (const RoutingWireMessage& message : messages) {
    const auto line = RoutingWireFramer::encode(message);
    ASSERT_TRUE(line) << rawValue(message.kind);
    RoutingWireFramer framer;
    const auto read = framer.append(*line);
    ASSERT_TRUE(read) << *line;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front(), message) << *line;
    EXPECT_FALSE(framer.hasPartialFrame());
  }
}

}  // namespace
}  // namespace tw
