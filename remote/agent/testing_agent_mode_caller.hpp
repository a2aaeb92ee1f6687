#pragma once

// What a start of agent mode needs from its caller, made the way the
// dispatcher makes it, for the tests that start agent mode in this process
// and for the fixture background agent that starts it on a simulated desk.

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "desk/desk_storage.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "remote/agent/remote_agent_mode_controller.hpp"
#include "remote/agent/remote_cg_virtual_display_provider.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/testing_work_identity.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::testing {

// The configuration identity of the work display profile the agent mode
// tests save (1920 × 1080).
inline constexpr const char* kAgentWorkIdentity = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

// The UUID the Mac gives the work display of that profile: the display is
// made once and removed again, and the Mac keeps the UUID for its identity.
// Empty when it cannot be made.
inline std::string agentWorkDisplayUUID(platform::VirtualDisplays& virtualDisplays,
                                        const platform::Displays& displays) {
  RemoteCGVirtualDisplayProvider provider(virtualDisplays, displays);
  const auto allocation = provider.create(RemoteWorkDisplayConfiguration{kAgentWorkIdentity, 1920, 1080});
  if (!allocation) return {};
  const auto observed = provider.observe(*allocation);
  provider.destroy(*allocation);
  if (!observed || !*observed) return {};
  return (*observed)->displayUUID;
}

// One caller of agent mode: peer "peer-A" with authorization "agent-1",
// issuing its native permits from the lease registry of the remote state
// directory under `authority`, guarded by the desk store beside it. The
// registry lives as long as the caller; letting it go deletes its lease
// files.
class AgentModeCaller {
 public:
  AgentModeCaller(std::filesystem::path directory, std::string authority,
                  const platform::Clock& clock = platform::Clock::system())
      : directory_(std::move(directory)), authority_(std::move(authority)), clock_(clock),
        leases_(directory_.string(), clock) {}

  // The caller's context in `scope` until `expiresAt`, under the present
  // consent generation, with a publication plan of the two panels that binds
  // the work display `workUUID` to a new allocation token.
  RemoteExecutionContext context(const RemoteConsoleScope& scope, int64_t expiresAt, const std::string& workUUID,
                                 const std::vector<std::string>& panels) {
    RemoteExecutionContext value;
    value.peer = "peer-A";
    value.authorizationID = "agent-1";
    value.scope = scope;
    value.expiresAt = expiresAt;
    value.consentGeneration = RemoteLocalConsent::generation(directory_.string());
    value.clock = &clock_;
    const auto revoked = revoked_;
    value.stillAuthorized = [revoked]() -> QCoro::Task<bool> { co_return !*revoked; };

    ControlWorkPublicationBinding binding{validWorkIdentity(),
                                          platform::crypto::newUuid(platform::crypto::LetterCase::lower)};
    binding.identity.configurationIdentity = kAgentWorkIdentity;
    binding.identity.expectedWorkUUID = workUUID;
    binding.identity.physicalDisplayUUIDs = panels;
    ControlPublicationPlan plan;
    plan.action = "setAgentMode";
    plan.ownerID = "owner";
    for (const auto& uuid : panels) {
      plan.screens.push_back({"owner", "owner/" + uuid, uuid, std::nullopt, std::nullopt});
    }
    plan.work = binding;
    value.publicationPlan = plan;
    return value;
  }

  // The permit the dispatcher takes for the action, with the desk store's
  // profile guard.
  Expected<RemoteNativePermit, RemoteError> permit(const RemoteExecutionContext& context) {
    auto issued = issue(context);
    if (issued) first_ = issued->id;
    return issued;
  }

  // Issues the second permit, for the context naming the allocation.
  RemoteAgentModeController::PostAllocationPermit postAllocation() {
    return [this](RemoteExecutionContext admitted) -> QCoro::Task<Expected<RemoteNativePermit, RemoteError>> {
      auto issued = issue(admitted);
      if (issued) second_ = issued->id;
      co_return issued;
    };
  }

  RemoteAgentModeController::ReleasePermit release() {
    return [this](const std::string& id) {
      released_.push_back(id);
      leases_.remove(id);
    };
  }

  // From now on the context's authority says no.
  void revoke() { *revoked_ = true; }

  std::filesystem::path leaseFile(const std::string& id) const {
    return directory_ / RemoteNativePermit::leasesFolder / id;
  }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  const std::vector<std::string>& released() const { return released_; }

 private:
  static std::string digest() { return RemoteBytes::id(std::vector<uint8_t>{4, 5, 6}); }

  Expected<RemoteNativePermit, RemoteError> issue(const RemoteExecutionContext& context) {
    const DeskStorage store(directory_.parent_path().parent_path(), {});
    const auto target = store.captureSelectedProfileTarget();
    if (!target) return Unexpected{RemoteError(RemoteFailure::storage)};
    auto issued = leases_.create(context, authority_, leases_.currentGeneration(context.peer), digest(),
                                 RemoteProfileGuard::of(*target));
    return issued;
  }

  std::filesystem::path directory_;
  std::string authority_;
  const platform::Clock& clock_;
  RemoteNativeLeases leases_;
  std::shared_ptr<bool> revoked_ = std::make_shared<bool>(false);
  std::string first_;
  std::string second_;
  std::vector<std::string> released_;
};

}  // namespace tw::testing
