#pragma once

// A central model for the settings executor's tests: this Mac ("D1") with
// one connected display, a real desk store in the model's storage folder, a
// remote state directory that can issue native permits, and the contexts
// and grants a controller's request would bring.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contracts/testing_modes.hpp"
#include "controller/model/testing_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "remote_modes/remote_mac_settings.hpp"

namespace tw::testing {

inline Screen settingsScreen(const std::string& device, const std::string& uuid, Frame frame) {
  Screen screen = makeScreen(device, uuid, frame);
  screen.name = "Display " + uuid;
  return screen;
}

class RemoteSettingsTest : public ModelTest {
 protected:
  using Result = RemoteMacSettings::Result;
  using Outcome = Expected<Result, RemoteError>;

  void SetUp() override {
    ModelTest::SetUp();
    directory_ = (std::filesystem::canonical(root_.path().toStdString()) / "remote-host/com.vesk.Quorvane").string();
    ASSERT_TRUE(platform::makePrivateDirectory(directory_));
    const auto generation = std::filesystem::path(directory_) / RemoteLocalConsent::generationName;
    std::ofstream(generation, std::ios::binary) << generation_;
    std::filesystem::permissions(generation, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(RemoteAuthority::write(tag_, directory_));
    leases_ = std::make_unique<RemoteNativeLeases>(directory_, clock_);

    reset();
  }

  // A new model over the same folders, of this Mac alone with display U1.
  void reset(std::optional<ModelEnvironment> given = std::nullopt) {
    model_.reset();
    drain();
    QuorvaneModel& model = make(false, std::nullopt, std::move(given));
    model.addresses = {{"D1", ""}};
    model.screens = std::vector<Screen>{settingsScreen("D1", "U1", {0, 0, 1920, 1080})};
    model.observedScreens = model.screens;
    storeProfile(R"("aliases":{})");
  }

  QuorvaneModel& model() { return *model_; }

  // The selected profile's file, with `members` after its name.
  void storeProfile(const std::string& members, const std::string& name = "내 책상") {
    const auto file = model_->profileFile(name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << R"({"name":")" << name << R"(","positions":{},"peers":[],"updatedAt":0,)" << members << "}";
  }

  // A grant of the seven actions for this Mac's storage and profile, on `screens`.
  ControlSharedGrant grant(std::set<std::string> screens = {"D1/U1"}) const {
    ControlSharedGrant grant;
    grant.actorID = "actor";
    grant.consentGeneration = generation_;
    grant.storage = std::filesystem::weakly_canonical(storage_).string();
    grant.profileName = "내 책상";
    for (const auto& action : RemoteMacSettings::actions()) grant.actions.insert(action);
    grant.reads = {"names", "layout", "size"};
    grant.publications = {"names", "layout", "size"};
    grant.screens = std::move(screens);
    return grant;
  }

  RemoteExecutionContext context(std::optional<ControlSharedGrant> shared) {
    RemoteExecutionContext context;
    context.peer = "peer-A";
    context.scope = console_;
    context.expiresAt = 300;
    context.authorizationID = "actor";
    context.consentGeneration = generation_;
    context.clock = &clock_;
    context.stillAuthorized = []() -> QCoro::Task<bool> { co_return true; };
    context.sharedGrant = std::move(shared);
    return context;
  }
  RemoteExecutionContext context() { return context(grant(grantedScreens_)); }

  RemoteNativePermit permit(const RemoteExecutionContext& context) {
    auto issued = leases_->create(context, tag_, leases_->currentGeneration(context.peer), digest_);
    EXPECT_TRUE(issued) << (issued ? "" : issued.error().description());
    return issued ? *issued : RemoteNativePermit{};
  }

  static RemoteCommand command(const std::string& action) {
    RemoteCommand command;
    command.action = action;
    command.mutation = RemoteMacSettings::writes().contains(action);
    if (command.mutation) command.operationId = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    return command;
  }

  // Runs one action to its end.
  Outcome run(const std::string& action, const RemoteExecutionContext& given, ControlContext control,
              std::optional<RemoteNativePermit> withPermit = std::nullopt,
              std::optional<std::string> inherited = std::nullopt, RemoteMacSettings::WriteProcedure write = {},
              RemoteMacSettings::NativeWrite nativeWrite = {}) {
    auto result = start(RemoteMacSettings::execute(command(action), QPointer<QuorvaneModel>(model_.get()), given,
                                                   std::move(withPermit), directory_, std::move(inherited),
                                                   std::move(nativeWrite), std::move(control), {},
                                                   environment(std::move(write))));
    EXPECT_TRUE(finish(result, std::chrono::milliseconds(100)));
    return result->value_or(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  // Runs the write `action` with `arguments` and the default write
  // procedures, for a fresh execution, with a permit, in the context of
  // `requested` (`context()` when absent).
  Outcome runWrite(const std::string& action, RemoteJSON::Object arguments,
                   RemoteMacSettings::NativeWrite nativeWrite = {},
                   std::optional<RemoteExecutionContext> requested = std::nullopt) {
    RemoteCommand given = command(action);
    given.arguments = std::move(arguments);
    const auto request = requested ? std::move(*requested) : context();
    auto result = start(RemoteMacSettings::execute(std::move(given), QPointer<QuorvaneModel>(model_.get()), request,
                                                   permit(request), directory_, std::nullopt,
                                                   std::move(nativeWrite), execution(), {}, environment()));
    EXPECT_TRUE(finish(result, std::chrono::seconds(5)));
    return result->value_or(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  // The executor's environment: the test's console and `write`.
  RemoteMacSettings::Environment environment(RemoteMacSettings::WriteProcedure write = {}) {
    return {std::move(write), [this] { return console_; }};
  }

  // A fresh execution whose token lives until the test ends.
  ControlContext execution() {
    auto begun = RemoteControlTaskScope::begin({});
    EXPECT_TRUE(begun);
    executions_.push_back(std::move(*begun));
    return executions_.back().context();
  }

  // An inventory of this Mac's display `uuid`, 600 mm wide, with two sizes.
  static DisplaySettingsInventory inventory(const std::string& uuid, bool isVirtual = false) {
    DisplaySettingsInventory display;
    display.screenID = "D1/" + uuid;
    display.displayUUID = uuid;
    display.physicalID = "edid:" + uuid;
    display.name = uuid;
    display.isMain = uuid == "U1";
    display.hardware = DisplayHardware{false, 600, 340, 3840, 2160};
    auto large = testing::makeMode(1920, 1080, 3840, 2160, 1);
    large.isCurrent = true;
    display.modes = {large, testing::makeMode(2560, 1440, 5120, 2880, 2)};
    if (isVirtual) display.isVirtual = true;
    return display;
  }

  // Answers this Mac's "displaySettings" with `inventories_`, after `duringRead_`.
  void scriptInventory() {
    answers_[""] = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      RPCResponse response{.ok = true};
      if (request.operation == "displaySettings") {
        if (duringRead_) duringRead_();
        response.settings = inventories_;
      }
      co_return response;
    };
  }

  static std::optional<RemoteFailure> failureOf(const Outcome& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error().failure().value_or(RemoteFailure::indeterminate);
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  std::string directory_;
  // The console session of the simulated user, unlocked.
  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                              "AAAAAQ.100007", 100007, false};
  std::string generation_ = "5D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5";
  std::string tag_ = RemoteBytes::id(std::vector<uint8_t>{1, 2, 3});
  std::string digest_ = RemoteBytes::id(std::vector<uint8_t>{4, 5, 6});
  std::unique_ptr<RemoteNativeLeases> leases_;
  std::vector<DisplaySettingsInventory> inventories_;
  // The screens of the grant of `context()`.
  std::set<std::string> grantedScreens_ = {"D1/U1"};
  std::function<void()> duringRead_;
  std::vector<RemoteControlTaskScope::Execution> executions_;
};

}  // namespace tw::testing
