#pragma once

// Desk Macs whose helpers answer the display settings requests as a test's
// script says, over the fake owner of testing_settings_owner.hpp: what each
// Mac reports, how it answers a preview, and which requests fail.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller/settings/testing_settings_owner.hpp"
#include "desk/desk_reconciliation.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {

struct MacScript {
  std::vector<DisplaySettingsInventory> displays;   // what "displaySettings" reports
  std::vector<DisplaySettingsInventory> previewed;  // the preview answer's settings; empty: none
  int expiresIn = 45;                               // seconds ahead of the wall clock
  bool answersPreview = true;                       // false: an ok answer without token or expiry
  std::optional<std::string> token;                 // echoed in place of the step's
  bool committed = false;                           // the helper committed at preview time
  bool capable = true;                              // "hello" lists the shared settings capability
  std::map<std::string, int> failures;              // operation → how many times it fails first
};

// Installs an answer for every scripted address; `macs` must outlive the
// owner's requests. `onPreview` runs as each preview request arrives.
inline void scriptMacs(FakeSettingsOwner& owner, const platform::Clock& clock, std::map<std::string, MacScript>& macs,
                       std::function<void(const std::string&)> onPreview = {}) {
  for (auto& [address, script] : macs) {
    owner.answers[address] = [&clock, &script, onPreview](
                                 std::string to, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
      if (auto failing = script.failures.find(request.operation);
          failing != script.failures.end() && failing->second > 0) {
        --failing->second;
        co_return Unexpected{HelperFailure(QuorvaneError(request.operation + " 실패 " + to))};
      }
      RPCResponse response{.ok = true};
      if (request.operation == "displaySettings") {
        response.settings = script.displays;
      } else if (request.operation == "hello") {
        response.capabilities = std::vector<std::string>();
        if (script.capable) response.capabilities->push_back(std::string(DeskReconciliation::capability));
      } else if (request.operation == "previewDisplaySettings") {
        if (onPreview) onPreview(to);
        if (script.answersPreview) {
          response.token = script.token.value_or(request.token.value_or(""));
          const double now = std::chrono::duration<double>(clock.wallNow()).count();
          response.previewExpiresAt = Date::fromUnixSeconds(now + script.expiresIn);
          response.settingsCommitted = script.committed;
          if (!script.previewed.empty()) response.settings = script.previewed;
        }
      }
      co_return response;
    };
  }
}

// The bytes of the file at `path`, none when it cannot be read.
inline std::optional<std::string> fileText(const std::filesystem::path& path) {
  auto bytes = platform::readFileContents(path.string());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The requests of `operation` that went out, by address in sending order.
inline std::vector<std::string> sentTo(const FakeSettingsOwner& owner, const std::string& operation) {
  std::vector<std::string> addresses;
  for (const auto& [address, request] : owner.routed) {
    if (request.operation == operation) addresses.push_back(address);
  }
  return addresses;
}

}  // namespace tw::testing
