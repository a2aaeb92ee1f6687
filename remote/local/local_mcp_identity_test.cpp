#include "remote/local/local_mcp_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "links/controller_socket.hpp"
#include "platform/runtime/files/controller_folder.hpp"

namespace tw {
namespace {

TEST(LocalMCPIdentity, PlacesTheSocketBesideTheControllerSocketAndTheBridgeInTheLoginItems) {
  EXPECT_EQ(LocalMCPIdentity::endpoint("a"), platform::controllerFolder("a") + "/local-mcp-v1.sock");
  const std::filesystem::path controller = ControllerSocket::endpoint("com.vesk.Quorvane");
  EXPECT_EQ(std::filesystem::path(LocalMCPIdentity::endpoint("com.vesk.Quorvane")).parent_path(),
            controller.parent_path());
  EXPECT_EQ(LocalMCPIdentity::bridge("/x/Tarnwick.app"),
            "/x/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app");
}

TEST(LocalMCPIdentity, AnswersFalseForADescriptorThatIsNoConnectedSocket) {
  EXPECT_FALSE(LocalMCPIdentity::matches(-1, "/x/Tarnwick.app", "com.vesk.Quorvane.background"));
  EXPECT_FALSE(LocalMCPIdentity::matches(STDERR_FILENO, "/x/Tarnwick.app", "com.vesk.Quorvane.background"));
}

}  // namespace
}  // namespace tw
