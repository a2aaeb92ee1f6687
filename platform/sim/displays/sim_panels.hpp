#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

// panels.json: what each monitor is, keyed by its display's UUID, and kept
// when the display is unplugged, because a monitor remembers its own values.
//
//   {"builtInBrightness": {"level": 0.8} | null,
//    "ddc": {"responder": "standard"|"legacyOnly"|"silent",
//            "vcp": {"0x10": [current, maximum], ...}, "reply": "normal"|…,
//            "applyDelta": 0, "ignoreWrites": false, "edidOverride": null|"<base64>",
//            "dropsWhenAsleep": false, "lastRequest": null|<code>} | null}
//
// `lastRequest` is the VCP code of the last Get VCP request the monitor took,
// kept here so that every process talking to the monitor shares one bus.
// VCP 0xD6 is the monitor's power mode (1 on, 2 standby, 4 off): a monitor
// in standby or off stays in the display list, online and awake, unless it
// `dropsWhenAsleep`, as some monitors do: then the display system no longer
// lists it until it is on again, while its DDC/CI channel still answers.

json::Json initialPanelsDocument();
json::Json initialAudioDocument();

bool isDdcResponder(std::string_view responder);
// "normal", "byte1Zero", "badLength", "resultCode1", "otherCode", "maxZero",
// "currentAboveMax" or "badChecksum".
bool isDdcReplyKind(std::string_view kind);

// A monitor's DDC with `responder`: brightness 0x10 at [50, 100], speaker
// volume 0x62 at [30, 100] and the power mode 0xD6 on, at [1, 5].
json::Json defaultDdc(std::string_view responder);

// The panel of a new display: a built-in panel's brightness at 0.8 and no
// DDC; a monitor's standard responder. `ddc` ("standard", "legacyOnly",
// "silent" or "none") overrides either.
json::Json defaultPanelEntry(bool builtIn, const std::optional<std::string>& ddc);

// "0x10" for 0x10: the key of a VCP code in `vcp`.
std::string vcpKey(uint8_t code);

// The panel entry of `uuid` in a panels.json document, or null.
json::Json panelOf(const json::Json& document, const std::string& uuid);
// The same, read from the Mac's panels.json (null when it has none).
json::Json panelOf(const SimHome& home, const std::string& uuid);

// The power-mode values of VCP 0xD6 that the monitor's own button sets.
inline constexpr uint8_t kPowerModeCode = 0xD6;
inline constexpr uint16_t kPowerOn = 1;
inline constexpr uint16_t kPowerStandby = 2;
inline constexpr uint16_t kPowerOff = 4;

// Whether the monitor of a panel entry has left the display list: it
// `dropsWhenAsleep` and its power mode is not on.
bool droppedAsleep(const json::Json& panel);

// What the faults staged under `target` ("api:avServices.writeI2C") do to a
// call about the display `number` with `uuid`: a rule may name either.
ApiFault monitorFault(const SimHome& home, std::string_view target, std::optional<uint32_t> number,
                      const std::optional<std::string>& uuid);

// What the monitor does with a frame written to its DDC/CI address: a Get
// VCP request (4 bytes, with the checksum its responder accepts) becomes the
// last request; a Set VCP frame (6 bytes) stores the value plus `applyDelta`,
// within 0 and the maximum, unless `ignoreWrites`. Anything else is dropped
// and forgets the last request.
void receiveDdcFrame(json::Json& ddc, std::span<const uint8_t> bytes);

// The 11 bytes the monitor answers a read with, for its last request, shaped
// by its `reply` kind: the null message when it has no request, result code 1
// for a code it does not know.
std::array<uint8_t, 11> ddcReplyBytes(const json::Json& ddc);

// Changes the panel of `uuid` in one transaction of the Mac, creating
// panels.json for a Mac made before it existed. `change` gets the panel entry
// (null when the monitor has none yet) and answers false to change nothing.
template <typename Change>
Expected<bool> changePanel(const SimHome& home, const std::string& uuid, Change change) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  if (!transaction->has("panels")) transaction->create("panels", initialPanelsDocument());
  auto document = transaction->edit("panels");
  if (!document) return Unexpected{document.error()};
  json::Json& panel = (**document)["panels"][uuid];
  if (!change(panel)) return false;
  if (auto committed = transaction->commit(); !committed) return Unexpected{committed.error()};
  return true;
}

}  // namespace tw::platform::sim
