#include "helper/core/reply_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

#include "rpc/rpc_response.hpp"
#include "platform/runtime/processes/read_bounded.hpp"

namespace tw {
namespace {

// What `writeHelperReply` puts into a pipe.
std::string writtenLine(const RPCResponse& reply, bool* wrote) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  *wrote = writeHelperReply(fds[1], reply);
  ::close(fds[1]);
  const auto bytes = platform::readBounded(fds[0], 4096);
  ::close(fds[0]);
  return bytes.value_or("<too long>");
}

TEST(HelperReplyWriter, WritesOneCompactLineWithIsoDates) {
  RPCResponse reply;
  reply.ok = true;
  reply.token = "T";
  reply.previewExpiresAt = Date::fromUnixSeconds(1738315800.75);
  bool wrote = false;
  EXPECT_EQ(writtenLine(reply, &wrote), R"({"ok":true,"token":"T","previewExpiresAt":"2025-01-31T09:30:00Z"})" "\n");
  EXPECT_TRUE(wrote);
}

TEST(HelperReplyWriter, AReplyThatCannotBeEncodedWritesNothing) {
  RPCResponse notFinite;
  notFinite.previewExpiresAt = Date{std::nan("")};
  RPCResponse notText;
  notText.error = "\xff\xfe";
  for (const RPCResponse* reply : {&notFinite, &notText}) {
    bool wrote = true;
    EXPECT_EQ(writtenLine(*reply, &wrote), "");
    EXPECT_FALSE(wrote);
  }
}

}  // namespace
}  // namespace tw
