#include "remote/enrolment/flow/remote_external_enrollment_frame_decoder.hpp"

#include <gtest/gtest.h>

#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

using Frames = std::vector<std::string>;

// A JSON object of exactly `size` bytes.
std::string objectOfSize(size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + R"("})"; }

TEST(RemoteExternalEnrollmentFrameDecoder, CutsHandshakenLinesIntoFrames) {
  FrameDecoder decoder;
  EXPECT_EQ(decoder.feed("\x01").value(), Frames{});
  EXPECT_TRUE(decoder.handshaken());
  EXPECT_EQ(decoder.feed(R"({"a":1}{"b":2})" "\n" R"({"c":3})" "\n").error(), RemoteFailure::protocolError)
      << "two objects on one line";

  FrameDecoder pair;
  EXPECT_EQ(pair.feed("\x01" R"({"a":1})" "\n" R"({"b":2})" "\n" R"({"c")").value(),
            (Frames{R"({"a":1})", R"({"b":2})"}));
  EXPECT_TRUE(pair.hasPartial());
  EXPECT_EQ(pair.feed(R"(:3})" "\n").value(), Frames{R"({"c":3})"});
  EXPECT_FALSE(pair.hasPartial());

  // Cut anywhere: one byte at a time gives the same frame.
  FrameDecoder bytewise;
  const std::string stream = "\x01" R"({"a":[1,2]})" "\n";
  Frames frames;
  for (const char byte : stream) {
    auto some = bytewise.feed(std::string_view(&byte, 1)).value();
    frames.insert(frames.end(), some.begin(), some.end());
  }
  EXPECT_EQ(frames, Frames{R"({"a":[1,2]})"});
  EXPECT_EQ(bytewise.feed("").value(), Frames{});
  EXPECT_EQ(bytewise.end().error(), RemoteFailure::offline);
}

TEST(RemoteExternalEnrollmentFrameDecoder, ALineIsAtMostTheLimit) {
  const std::string longest = objectOfSize(maximum);
  FrameDecoder decoder(true);
  EXPECT_EQ(decoder.feed(longest + "\n").value(), Frames{longest});

  FrameDecoder over(true);
  EXPECT_EQ(over.feed(longest.substr(0, maximum - 1)).value(), Frames{});
  EXPECT_EQ(over.feed("}}").error(), RemoteFailure::limited);
  EXPECT_TRUE(over.hasPartial());
}

TEST(RemoteExternalEnrollmentFrameDecoder, RefusesWhatIsNoFrameLine) {
  struct Case {
    const char* what;
    bool handshaken;
    std::string chunk;
    RemoteFailure failure;
    bool partialAfter;
  };
  const Case cases[] = {
      {"a brace before the handshake", false, "{}\n", RemoteFailure::protocolError, false},
      {"an empty line", true, "\n", RemoteFailure::protocolError, false},
      {"a carriage return", true, "{}\r\n", RemoteFailure::protocolError, true},
      {"a byte-order mark", true, "\xEF\xBB\xBF{}\n", RemoteFailure::protocolError, true},
      {"invalid UTF-8", true, "{\"a\":\"\xC3\x28\"}\n", RemoteFailure::protocolError, true},
      {"a second handshake byte is part of the line", true, "\x01{}\n", RemoteFailure::protocolError, true},
      {"a top-level array", true, "[1]\n", RemoteFailure::protocolError, true},
      {"a duplicate key", true, R"({"a":1,"a":2})" "\n", RemoteFailure::protocolError, true},
      // A frame completed before the failure in the same call is not given.
      {"a good frame, then an empty line", true, "{}\n\n", RemoteFailure::protocolError, false},
  };
  for (const auto& c : cases) {
    FrameDecoder decoder(c.handshaken);
    const auto fed = decoder.feed(c.chunk);
    ASSERT_FALSE(fed) << c.what;
    EXPECT_EQ(fed.error(), c.failure) << c.what;
    EXPECT_EQ(decoder.hasPartial(), c.partialAfter) << c.what;
  }
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentProtocol
