#pragma once

#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

// The simulated Mac's input facility, input.json: the listening processes'
// registrations ("taps": listen-only session taps with their mask;
// "hidManagers": opened HID managers), "tapTimeoutMs", the HID devices
// ("hidDevices": registryID, transport, product, virtual, openStatus) and
// the multitouch devices ("multitouch": {"devices": [address, registryID,
// transport, product, virtual, startStatus]}, with "multitouchClients",
// the processes that started one), the hot keys ("hotKeys", registered by
// processes, and "taken", combinations other applications hold), the held
// modifier flags ("modifiers"), the buttons and keys held down
// ("heldButtons": 0-4, "heldKeys": virtual key codes 0-126) and the pointer
// ("pointer": {"x", "y"} in global points from the top left of the main
// display). Each registration names a
// datagram socket in the run folder's `input/`, on which injected events
// reach its process: one JSON object per datagram.
json::Json initialInputDocument();

// input.json opened for a change, created for a Mac made before it, with the
// registrations of ended processes swept.
Expected<json::Json*> editInput(Transaction& transaction);

// Removes the entries of input.json's `list` whose `field` is `value`; best
// effort, as a process that ends is swept anyway.
void withdrawInputEntry(const SimHome& home, const char* list, const char* field, const std::string& value);
// The registration `id` of `list` ("taps" or "hidManagers").
inline void withdrawInputRegistration(const SimHome& home, const char* list, const std::string& id) {
  withdrawInputEntry(home, list, "id", id);
}

// The input document as it stands (the first form when there is none).
json::Json readInput(const SimHome& home);

// A new datagram socket bound at `<run folder>/input/<name>.sock`, not
// blocking; `path` receives its path.
Expected<UniqueFd> bindInputSocket(const SimHome& home, const std::string& name, std::string& path);

// A process's registration in one of input.json's lists: its id
// ("<kind>-<pid>-<n>"), its bound socket and the socket's path.
struct InputRegistration {
  std::string id;
  std::string path;
  UniqueFd socket;
};

// Binds a new socket and appends {"id", "pid", "start", the members of
// `details`, "socket"} to input.json's `list` in one transaction.
Expected<InputRegistration> registerInputListener(const SimHome& home, const char* list, const std::string& kind,
                                                  const json::Json& details = json::Json::object());

// Sends one datagram to a registration's socket; false when nobody listens.
bool sendInputDatagram(const std::string& path, const json::Json& message);

// Whether a tap or monitor registration's mask holds the event type (the
// notices, 64 and above, reach every one).
bool listensFor(const json::Json& registration, uint32_t type);

// Turns the tap registration `id` on again after the system disabled it:
// its "enabled" true and "disabledBy" null; best effort, as a tap that went
// is not there to enable.
void enableInputTap(const SimHome& home, const std::string& id);

// Whether input.json's `list` ("heldButtons" or "heldKeys") holds `number`:
// a button or key held down across commands.
bool heldInInput(const json::Json& input, const char* list, int64_t number);
// Holds `number` in input.json's `list`, or lets it go.
void setHeldInInput(json::Json& input, const char* list, int64_t number, bool down);

// Where events went on the tap chain: one {"tap", "verdict"} per enabled tap
// asked ("pass", "swallow", "modified" or "notListening"), whether an active
// tap swallowed them, and the events as they left the chain: an active tap
// that answered modified changed one's "type", "x" and "y", and later taps
// saw the changed event.
struct TapRoute {
  json::Json route;
  bool swallowed = false;
  std::vector<json::Json> events;
};

// Where a posted event enters the tap chain: at the HID location it meets
// every tap, at the session location only the session's.
enum class TapEntry { hid, session };

// Sends `tapEvents` along the taps in the order the system asks them (the
// HID location before the session's, and within each the head-inserted
// taps, newest first, before the tail-appended ones),
// to each tap whose mask holds their type. An active tap is asked and
// waited for, at most the Mac's tap time-out (a tap that does not answer in
// time is disabled and told so); once one swallows, no later tap sees them.
TapRoute routeThroughTaps(const SimHome& home, const json::Json& input, const std::vector<json::Json>& tapEvents,
                          TapEntry entry = TapEntry::hid);

// The datagram waiting on `fd`, if any.
std::optional<json::Json> receiveInputDatagram(int fd);

}  // namespace tw::platform::sim
