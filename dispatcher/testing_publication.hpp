#pragma once

// Approval actions for one test: this Mac ("mac-a") with displays the test
// chooses, a helper that answers "inventory" and "screenRotation" from them,
// a shared grant and a context that cover every approval action, the agent
// mode's two profiles on disk, and a refresh that counts its calls.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher/control_publication_context.hpp"
#include "dispatcher/testing_dispatcher.hpp"
#include "observation/testing_snapshots.hpp"
#include "remote/control/control_publication_plan.hpp"

namespace tw::testing {

class PublicationTest : public DispatcherTest {
 protected:
  static constexpr const char* kDevice = "mac-a";
  static constexpr const char* kActor = "actor-1";
  static constexpr const char* kHostID = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";
  static constexpr const char* kWorkDisplay = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

  static std::string uuidAt(size_t index) {
    char text[64];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", index + 1);
    return text;
  }
  static std::string screenID(size_t index) { return std::string(kDevice) + "/" + uuidAt(index); }

  // `count` connected displays side by side, numbered from 100, upright.
  static std::vector<Screen> displays(size_t count) {
    std::vector<Screen> screens;
    for (size_t index = 0; index < count; ++index) {
      Screen screen = makeScreen(kDevice, uuidAt(index), Frame{double(index) * 1920, 0, 1920, 1080});
      screen.connected = true;
      screen.number = uint32_t(100 + index);
      screen.rotationDegrees = 0;
      screens.push_back(std::move(screen));
    }
    return screens;
  }

  void SetUp() override {
    DispatcherTest::SetUp();
    answers_[""] = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      if (duringRead_) duringRead_(request.operation);
      if (request.operation == "inventory") co_return inventoryReply();
      if (request.operation == "screenRotation") co_return rotationReply();
      co_return RPCResponse{.ok = true};
    };
    useDisplays(2);
    writeProfile(directory_ / ControlWorkPublicationRegistration::workProfileFileName, R"({"work":1})");
    writeProfile(directory_ / ControlWorkPublicationRegistration::panelProfileFileName, R"({"panel":1})");
    auto scope = RemoteControlTaskScope::begin({});
    ASSERT_TRUE(scope);
    scope_.emplace(std::move(*scope));
  }

  void TearDown() override {
    scope_.reset();
    DispatcherTest::TearDown();
  }

  // This Mac with `count` displays, in the helper's answers and in the model.
  void useDisplays(size_t count) {
    local_ = displays(count);
    rotation_ = DisplayRotationSnapshot{"machine-" + std::string(kDevice), {}};
    for (const auto& screen : local_) rotation_.displays.push_back({screen.uuid, *screen.number, 0});
    model_->screens = local_;
    model_->addresses[kDevice] = "";
  }

  Expected<RPCResponse, ModelError> inventoryReply() const {
    if (inventory_) return *inventory_;
    return RPCResponse{.ok = true, .snapshot = makeSnapshot(kDevice, local_)};
  }
  Expected<RPCResponse, ModelError> rotationReply() const {
    if (rotationAnswer_) return *rotationAnswer_;
    RPCResponse reply{.ok = true};
    reply.rotation = rotation_;
    return reply;
  }

  static void writeProfile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0600);
  }

  // The profiles as the agent mode's readers would decode them: this Mac's
  // displays are the panels beside the work display.
  ControlWorkPublicationRegistration::Environment registration() {
    return {directory_,
            [](const std::filesystem::path&) -> Expected<ControlWorkPublicationRegistration::WorkProfile, RemoteError> {
              return ControlWorkPublicationRegistration::WorkProfile{"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 2560,
                                                                     1440, kWorkDisplay};
            },
            [this](const std::filesystem::path&)
                -> Expected<ControlWorkPublicationRegistration::PanelProfile, RemoteError> {
              ControlWorkPublicationRegistration::PanelProfile panel;
              panel.revision = "7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f";
              panel.userID = console().userID;
              panel.workDisplayUUID = kWorkDisplay;
              for (const auto& screen : local_) panel.panelUUIDs.push_back(screen.uuid);
              panel.hostID = kHostID;
              panel.machineID = "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E";
              return panel;
            }};
  }

  // The identity this Mac registers now.
  ControlWorkPublicationIdentity registeredIdentity() {
    std::set<std::string> physical;
    for (const auto& screen : local_) physical.insert(screen.uuid);
    auto identity = ControlWorkPublicationRegistration::read(std::string(kHostID), console(), physical, registration());
    EXPECT_TRUE(identity) << identity.error();
    return identity ? *identity : ControlWorkPublicationIdentity{};
  }

  // A grant of every approval action on every display of this Mac.
  ControlSharedGrant grant() {
    ControlSharedGrant grant;
    grant.actorID = kActor;
    grant.consentGeneration = *generation_;
    grant.storage = std::filesystem::weakly_canonical(storage_).string();
    grant.profileName = model_->profileName.get();
    grant.actions = {"setDisplay", "setLayout", "setTextSize", "setIndividualSize", "setRotation", "setAgentMode"};
    grant.reads = {"layout", "size"};
    grant.publications = {"layout", "size", "inventory"};
    for (const auto& screen : local_) grant.screens.insert(screen.id());
    return grant;
  }

  RemoteExecutionContext grantedContext(std::optional<ControlSharedGrant> shared) {
    RemoteExecutionContext granted = context();
    granted.authorizationID = kActor;
    for (const auto& entry : RemoteCommand::schema()) granted.grantedCaps.insert(entry.second.capability);
    granted.sharedGrant = std::move(shared);
    return granted;
  }
  RemoteExecutionContext grantedContext() { return grantedContext(grant()); }

  static RemoteCommand approval(std::string action, RemoteJSON::Object arguments) {
    RemoteCommand command;
    command.action = std::move(action);
    command.arguments = std::move(arguments);
    command.operationId = "op-1";
    command.mutation = true;
    return command;
  }
  static RemoteCommand setDisplay() {
    return approval("setDisplay",
                    {{"changes", RemoteJSON::Value::array({{{"displayUUID", uuidAt(0)}, {"modeID", 7}}})}});
  }
  RemoteCommand setLayout() const {
    RemoteJSON::Object positions;
    for (const auto& screen : local_) positions[screen.id()] = {{"x", screen.frame.x}, {"y", 0}};
    return approval("setLayout", {{"expected", "revision"}, {"positions", positions}});
  }
  static RemoteCommand setSize(std::string action) { return approval(std::move(action), {{"screenID", screenID(0)}}); }
  static RemoteCommand rotate(std::optional<RemoteJSON::Value> expected = std::nullopt) {
    RemoteJSON::Object arguments{
        {"change", {{"action", "rotate"}, {"displayUUID", uuidAt(0)}, {"displayID", 100}, {"degrees", 90}}}};
    if (expected) arguments["expected"] = *expected;
    return approval("setRotation", std::move(arguments));
  }
  static RemoteCommand startAgentMode() { return approval("setAgentMode", {{"enabled", true}}); }

  // The sources of one execution: this test's token, a refresh that counts
  // its calls and fails with `refreshFailure_` from call `failingRefresh_` on.
  ControlPublicationSources sources() {
    ControlPublicationSources sources;
    sources.control = scope_->context();
    sources.current = [this](RemoteExecutionContext) -> QCoro::Task<Expected<void, RemoteError>> {
      ++refreshes_;
      if (refreshFailure_ && refreshes_ >= failingRefresh_) co_return Unexpected{*refreshFailure_};
      co_return Expected<void, RemoteError>();
    };
    sources.registration = registration();
    sources.clock = &clock_;
    return sources;
  }

  Expected<RemoteExecutionContext, RemoteError> publish(const RemoteCommand& command,
                                                        std::optional<RemoteExecutionContext> given = std::nullopt) {
    auto result = start(publicationContext(command, given ? *given : grantedContext(),
                                           QPointer<QuorvaneModel>(model_.get()), sources()));
    drain();
    EXPECT_TRUE(result->has_value()) << "the publication context did not end";
    if (!result->has_value()) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
    return std::move(**result);
  }

  std::vector<Screen> local_;
  DisplayRotationSnapshot rotation_;
  std::optional<Expected<RPCResponse, ModelError>> inventory_;
  std::optional<Expected<RPCResponse, ModelError>> rotationAnswer_;
  std::function<void(const std::string& operation)> duringRead_;
  std::optional<RemoteControlTaskScope::Execution> scope_;
  int refreshes_ = 0;
  int failingRefresh_ = 1;
  std::optional<RemoteError> refreshFailure_;
};

}  // namespace tw::testing
