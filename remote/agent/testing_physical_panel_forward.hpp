#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desk/desk_storage.hpp"
#include "remote/agent/physical_panel_forward.hpp"
#include "remote/agent/testing_physical_panel_desk.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::testing {

// A desk with a live native permit of the lease registry in this process,
// forwarded to a child whose parent is this process.
class PhysicalPanelForwardTest : public PhysicalPanelDeskTest {
 protected:
  void SetUp() override {
    PhysicalPanelDeskTest::SetUp();
    ASSERT_TRUE(RemoteAuthority::write(tag_, directory_.string()));
    // A local consent that ran once leaves its lock file and its generation.
    auto consent = RemoteLocalConsent::start(directory_.string(), [this] { return console_; });
    ASSERT_TRUE(consent) << consent.error();
    (*consent)->finish();
    generation_ = RemoteLocalConsent::generation(directory_.string()).value_or("");
    issue();
  }

  // A new permit for the console, under the consent generation of the setup,
  // carrying `guard_` when set.
  void issue() {
    RemoteExecutionContext context;
    context.peer = "peer-A";
    context.scope = console_;
    context.expiresAt = kNow + 300;
    context.consentGeneration = generation_;
    context.clock = &clock_;
    auto permit = leases_.create(context, tag_, leases_.currentGeneration(context.peer), digest_, guard_);
    ASSERT_TRUE(permit) << permit.error();
    permit_ = *permit;
  }

  // Guards later permits with the desk store of the home, the data directory
  // two levels above the remote state directory.
  void guardDesk() {
    const DeskStorage store(directory_.parent_path().parent_path(), {});
    const auto target = store.captureSelectedProfileTarget();
    ASSERT_TRUE(target) << target.error().message;
    guard_ = RemoteProfileGuard::of(*target);
  }

  RemotePhysicalPanelProvider::Environment forwarding() const {
    auto value = environment();
    value.parentPID = [] { return static_cast<int32_t>(::getpid()); };
    value.trustedParent = [this](int32_t pid) { return trusted_ && pid == ::getpid(); };
    return value;
  }
  PhysicalPanelRequest forwarded() const {
    auto value = request();
    value.forwardAuthorization = PhysicalPanelForwardAuthorization{*permit_.canonical(), generation_};
    return value;
  }
  // A request whose permit bytes are the permit's JSON changed by `change`.
  PhysicalPanelRequest withPermit(const std::function<void(json::Json&)>& change) const {
    auto value = forwarded();
    auto object = json::Json::parse(value.forwardAuthorization->permit);
    change(object);
    value.forwardAuthorization->permit = object.dump();
    return value;
  }
  Expected<void, PhysicalPanelError> require(const PhysicalPanelRequest& asked) const {
    return RemotePhysicalPanelProvider::requireForward(asked, forwarding());
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  RemoteNativeLeases leases_{directory_.string(), clock_};
  std::string tag_ = RemoteBytes::id(std::vector<uint8_t>{1, 2, 3});
  std::string digest_ = RemoteBytes::id(std::vector<uint8_t>{4, 5, 6});
  std::string generation_;
  std::optional<RemoteProfileGuard> guard_;
  RemoteNativePermit permit_;
  bool trusted_ = true;
};

}  // namespace tw::testing
