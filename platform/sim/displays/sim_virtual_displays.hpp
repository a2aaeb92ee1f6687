#pragma once

#include <optional>
#include <string_view>

#include "platform/mac/displays/virtual_displays.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The private virtual-display classes of a simulated Mac.
//
// `signatures` reports the four classes as the system has them, changed by
// mac.json's "frameworks"."virtualDisplay": "available" (or absent, or true)
// leaves them whole; "classMissing:<Class>" removes a class,
// "allocMissing:<Class>" its class method `alloc`,
// "selectorMissing:<Class>.<selector>" one instance method,
// "selectorChanged:<Class>.<selector>" changes the method's first argument
// encoding and "resultChanged:<Class>.<selector>" its result encoding. Any
// other value (false, an unknown text) reports no class at all.
//
// A display object enters displays.json when its settings apply: a new
// number, the UUID that displays.json's "virtualUUIDs" keeps for its vendor,
// product and serial (so one identity keeps its UUID across processes), its
// one mode, placed right of the arrangement at y = 0, and a "virtual" record
// {token, ownerPid, ownerStart, appearAfterMs, createdAt (uptime seconds),
// hiDPI, descriptor}. It shows once the Mac's uptime passes createdAt plus
// appearAfterMs (displays.json's "virtualDelayMs" at the time). Destroying
// the object removes the display; a display whose owner process has ended is
// left out by readers and dropped at the next commit.
//
// Counted faults: "api:virtualDisplays.create" (any failing effect: no
// object), "api:virtualDisplays.applySettings" (the settings are refused) and
// "api:virtualDisplays.displayID", which changes the answer of a display whose
// settings have applied (a failing effect answers 0, a "value" that number).
// Without a Mac no class exists and nothing is made.
class SimVirtualDisplays final : public VirtualDisplays {
 public:
  explicit SimVirtualDisplays(std::optional<SimHome> home) : home_(std::move(home)) {}

  std::map<std::string, RuntimeClassSignatures> signatures() const override;
  std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;

 private:
  std::optional<SimHome> home_;
};

// Whether `value` is one of the variants above, naming a class and selector
// the simulated classes have ("selectorChanged" only for a selector with an
// argument).
bool isVirtualDisplayVariant(std::string_view value);

}  // namespace tw::platform::sim
