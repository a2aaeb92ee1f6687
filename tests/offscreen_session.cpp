// Tests draw offscreen. Run from a desktop session, a test would otherwise
// hand that session's display to every simulated Mac it makes (`mac init`
// takes it, as a login session does), and the programs those Macs open would
// show their windows on the person's screen.

#include <gtest/gtest.h>

#include <cstdlib>

namespace tw::testing {
namespace {

class OffscreenSession : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
};

[[maybe_unused]] ::testing::Environment* const kOffscreenSession =
    ::testing::AddGlobalTestEnvironment(new OffscreenSession);

}  // namespace
}  // namespace tw::testing
