#pragma once

// Desk settings for the dispatcher's tests of the settings and shortcut
// actions: this Mac alone on its desk, a shared grant the test can withdraw
// from a given call on, and a settings bridge that keeps what it was handed
// and what the owner and the lease folder looked like while it ran.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/remote_mac_settings_interface.hpp"
#include "remote/permits/remote_native_permit.hpp"

namespace tw::testing {

class FakeSettingsBridge final : public RemoteMacSettingsInterface {
 public:
  // One call of the bridge, as it arrived.
  struct Call {
    RemoteCommand command;
    RemoteExecutionContext context;
    std::optional<RemoteNativePermit> permit;
    std::filesystem::path directory;
    std::optional<std::string> inheritedTransaction;
    std::optional<std::string> ownerTransaction;  // the owner's, while the bridge ran
    bool ownerBusy = false;
    size_t leasesDuring = 0;
    std::optional<Expected<RPCResponse, RemoteError>> written;  // what `nativeWrite` gave, when asked
  };
  // One grant check, as it arrived.
  struct Check {
    std::string action;
    std::set<std::string> fields;
  };

  bool local(QuorvaneModel&) const override { return true; }
  bool namesLocal(QuorvaneModel&) const override { return true; }
  bool available(QuorvaneModel&, const std::optional<std::string>&, const std::optional<std::string>&) const override {
    return true;
  }
  Expected<void, RemoteError> requireShared(QuorvaneModel&, const RemoteExecutionContext&, const std::string& action,
                                            const std::set<std::string>& fields) const override {
    checks.push_back({action, fields});
    if (withdrawnFrom && checks.size() >= *withdrawnFrom) return Unexpected{RemoteError(RemoteFailure::forbidden)};
    return {};
  }
  // This Mac, "mac-a", the sole member of its desk.
  RemoteSharedControlAdapter adapter(QuorvaneModel&) const override {
    return RemoteSharedControlAdapter{[] {
      return RemoteSharedMembership{.localOwners = {"mac-a"}, .activeOwners = {"mac-a"}, .coordinatorIsLocal = true};
    }};
  }
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> execute(RemoteCommand command, QPointer<QuorvaneModel> owner,
                                                                 RemoteExecutionContext context,
                                                                 std::optional<RemoteNativePermit> permit,
                                                                 std::filesystem::path directory,
                                                                 std::optional<std::string> inheritedTransaction,
                                                                 NativeWrite nativeWrite, ControlContext,
                                                                 platform::TaskContext) const override {
    Call call{std::move(command), std::move(context), std::move(permit), std::move(directory),
              std::move(inheritedTransaction)};
    if (owner) call.ownerTransaction = owner->remoteTransactionID;
    call.ownerBusy = owner && owner->busy.get();
    call.leasesDuring = leaseCount(call.directory);
    if (write) {
      auto writing = nativeWrite(*write);
      call.written = co_await writing;
    }
    calls.push_back(std::move(call));
    if (failure) co_return Unexpected{*failure};
    co_return answer;
  }

  static size_t leaseCount(const std::filesystem::path& directory) {
    const auto folder = directory / RemoteNativePermit::leasesFolder;
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return 0;
    size_t count = 0;
    for (auto entry = std::filesystem::directory_iterator(folder, error); entry != std::filesystem::directory_iterator();
         entry.increment(error)) {
      ++count;
    }
    return count;
  }

  // The grant falls short from this check on (1 is the first); never when none.
  std::optional<size_t> withdrawnFrom;
  // A request the bridge sends through the write it was handed, when set.
  std::optional<RPCRequest> write;
  std::optional<RemoteError> failure;
  RemoteJSON::Object answer{{"bridged", true}};

  mutable std::vector<Call> calls;
  mutable std::vector<Check> checks;
};

}  // namespace tw::testing
