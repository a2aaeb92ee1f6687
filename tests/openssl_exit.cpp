// The test process keeps OpenSSL from tearing itself down at exit, as a
// process whose network threads it cannot join must: a test that ends right
// after its last TLS exchange would otherwise lose the state of Qt's network
// thread, still ending then, and LeakSanitizer would report it.

#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::testing {
namespace {

// Before main: ahead of every use of OpenSSL in the process.
[[maybe_unused]] const bool kOpenSslTeardownSkipped = (platform::crypto::skipOpenSslTeardownAtExit(), true);

}  // namespace
}  // namespace tw::testing
