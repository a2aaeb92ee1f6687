// The automation credential file as the intent client reads it before every
// call: a private file (0600, in a private folder of the scratch folder)
// read with its hash, then for the call. A refusal is a value; an accepted
// credential names an absolute socket path within the address limit and a
// token of its one form, and written again as the endpoint writes it, reads
// as the same credential.

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "intents/client/remote_automation_credential.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace {

namespace client = tw::RemoteAutomationIntentClient;

std::string credentialFile(std::string_view bytes) {
  const auto path = tw::fuzz::scratchFolder() / "credential.json";
  tw::fuzz::writeScratchFile(path, bytes);
  if (::chmod(path.c_str(), 0600) != 0) tw::fuzz::broken("the credential can be made private");
  return path.string();
}

tw::Expected<void, client::Failure> live() { return {}; }

// The file as the endpoint writes it.
std::string written(const client::Credential& credential) {
  const std::string token(reinterpret_cast<const char*>(credential.token.data()), credential.token.size());
  const nlohmann::ordered_json document = {{"v", 1},
                                           {"purpose", "twk-automation-v1"},
                                           {"endpoint", credential.endpoint},
                                           {"token", token},
                                           {"expiresAt", credential.expiresAt}};
  return document.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  using namespace std::chrono_literals;
  if (size > 2 * client::credentialMaximum) return 0;
  static const platform::ManualClock clock(1'700'000'000'000ms, 1h);
  const std::string path = credentialFile(fuzz::textOf(data, size));

  const auto hash = client::credentialHash(path, clock);
  const auto credential = client::readCredential(path, std::nullopt, live);
  if (hash) fuzz::require(client::readCredential(path, *hash, live).hasValue() == credential.hasValue(),
                          "a credential read with its own hash reads as without it");
  if (!credential) return 0;
  fuzz::require(size <= client::credentialMaximum, "no credential past the limit is read");
  fuzz::require(credential->endpoint.starts_with('/') && credential->endpoint.size() <= client::endpointPathMaximum &&
                    credential->endpoint.find('\0') == std::string::npos,
                "an accepted endpoint is an absolute socket path");

  const auto again = client::readCredential(credentialFile(written(*credential)), std::nullopt, live);
  fuzz::require(again.hasValue() && again->endpoint == credential->endpoint && again->token == credential->token &&
                    again->expiresAt == credential->expiresAt,
                "a written credential reads as the same credential");
  return 0;
}
