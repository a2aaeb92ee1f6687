#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "intents/client/remote_automation_deadline.hpp"
#include "intents/client/remote_automation_failure.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

// The download of one display capture: the endpoint keeps the encoded
// picture and lends it out in numbered chunks, since it is larger than one
// reply line. The whole sequence runs under one deadline and one pinned
// version of the credential, and releases the capture on its way out when a
// failure strikes after the capture was announced.
namespace tw::RemoteAutomationIntentClient {

inline constexpr size_t captureChunkSize = 32768;
inline constexpr size_t captureMaximumBytes = 4194304;
inline constexpr int captureMaximumSide = 1920;

// The JPEG bytes of the display `displayID`, checked as a picture of the
// announced size; the bound's deadline is the sequence's at its end, and it
// asks for no change. No credential means credentialURL().
QCoro::Task<Expected<Bound<std::vector<uint8_t>>, Failure>> captureResult(std::string displayID,
                                                                           std::optional<std::string> credential,
                                                                           const platform::Clock& clock,
                                                                           platform::CancellationToken cancellation);

// captureResult, then requireLive: the bare bytes.
QCoro::Task<Expected<std::vector<uint8_t>, Failure>> capture(std::string displayID,
                                                             std::optional<std::string> credential,
                                                             const platform::Clock& clock,
                                                             platform::CancellationToken cancellation);

// The number rule of the capture's results: a JSON number, not a boolean,
// with an integral value (1920 and 1920.0 read as 1920).
std::optional<int64_t> captureInteger(const nlohmann::json& value);

}  // namespace tw::RemoteAutomationIntentClient
