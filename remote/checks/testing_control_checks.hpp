#pragma once

// Fixtures shared by the tests of control work's checks: the owner "d1" with
// two screens, and commands built from their JSON text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "remote/control/control_publication_screen.hpp"
#include "remote/control/control_work_publication_binding.hpp"
#include "remote/control/testing_work_identity.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::testing {

inline constexpr const char* kOwner = "d1";
inline constexpr const char* kFirstDisplay = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
inline constexpr const char* kSecondDisplay = "5A1C0B7E-9D3F-4E2A-8B6C-1F0E2D3C4B5A";
inline constexpr const char* kWorkDisplay = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
inline constexpr const char* kAllocationToken = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

inline ControlPublicationScreen ownerScreen(const std::string& uuid, std::optional<uint32_t> number,
                                            std::optional<int64_t> rotation) {
  return {kOwner, std::string(kOwner) + "/" + uuid, uuid, number, rotation};
}

// Display numbers 1 and 2, rotations 0 and 90.
inline std::vector<ControlPublicationScreen> ownerScreens() {
  return {ownerScreen(kFirstDisplay, 1, 0), ownerScreen(kSecondDisplay, 2, 90)};
}

// A command whose arguments are read as a peer's would be.
inline RemoteCommand commandOf(const std::string& action, const std::string& arguments,
                               std::optional<std::string> operationId = std::nullopt) {
  auto object = RemoteJSON::object(arguments);
  EXPECT_TRUE(object) << arguments;
  const bool mutation = operationId.has_value();
  return {action, object ? *object : RemoteJSON::Object{}, std::move(operationId), mutation};
}

// The work display of this Mac beside the owner's two screens, valid.
inline ControlWorkPublicationBinding workBinding() {
  auto identity = validWorkIdentity();
  identity.physicalDisplayUUIDs = {kFirstDisplay, kSecondDisplay};
  return {std::move(identity), kAllocationToken};
}

}  // namespace tw::testing
