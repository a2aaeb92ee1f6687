// A test process that reached another Mac's address made the shared SSH
// connection folder under /tmp. The program closes it as it ends; so does the
// test process, or every run would leave folders behind.

#include <gtest/gtest.h>

#include "links/ssh_connections.hpp"

namespace tw::testing {
namespace {

class SSHConnectionsCleanup : public ::testing::Environment {
 public:
  void TearDown() override { SSHConnections::shared().close(); }
};

[[maybe_unused]] ::testing::Environment* const kSSHConnectionsCleanup =
    ::testing::AddGlobalTestEnvironment(new SSHConnectionsCleanup);

}  // namespace
}  // namespace tw::testing
