#include "remote/agent/physical_panel_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "remote/agent/physical_panel_envelope.hpp"

namespace tw {
namespace {

namespace provider = RemotePhysicalPanelProvider;
using namespace std::chrono_literals;

TEST(PhysicalPanelLine, ALineIsReadUpToItsLineFeedAndEveryOtherEndIsCancelled) {
  const platform::ManualClock clock(std::chrono::seconds(1'800'000'000), 1000s);
  const double later = 1'800'000'005;
  const PhysicalPanelError cancelled(PhysicalPanelFailure::cancelled());

  auto pipe = platform::makePipe().value();
  ASSERT_TRUE(platform::writeAll(pipe.write.get(), "ready\r\nnext\n"));
  EXPECT_EQ(provider::line(pipe.read.get(), later, clock).value(), "ready\r") << "a carriage return stays";
  EXPECT_EQ(provider::line(pipe.read.get(), later, clock).value(), "next") << "nothing after a line is taken";

  ASSERT_TRUE(platform::writeAll(pipe.write.get(), "half"));
  EXPECT_EQ(provider::line(pipe.read.get(), 1'800'000'000, clock).error(), cancelled) << "no time left";
  pipe.write.reset();
  EXPECT_EQ(provider::line(pipe.read.get(), later, clock).error(), cancelled) << "end of file";

  auto longest = platform::makePipe().value();
  ASSERT_TRUE(provider::writeLine(longest.write.get(), std::string(provider::maximumLine, 'x')));
  EXPECT_EQ(provider::line(longest.read.get(), later, clock).value().size(), provider::maximumLine);
  // One byte more never ends in a line: the reader stops before it would.
  ASSERT_TRUE(platform::writeAll(longest.write.get(), std::string(provider::maximumLine + 1, 'x') + "\n"));
  EXPECT_EQ(provider::line(longest.read.get(), later, clock).error(), cancelled);

  longest.read.reset();
  EXPECT_FALSE(provider::writeLine(longest.write.get(), "gone")) << "a reader that went away is a failed write";
}

}  // namespace
}  // namespace tw
