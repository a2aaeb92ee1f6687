#pragma once

#include <optional>

#include "platform/mac/displays/av_services.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The AV services of a simulated Mac. The registry walk lists, in display
// order, one entry per online display whose displays.json "avService" is not
// null, with that record's "location" (a text, or a typed value such as
// {"int": 3}; none when the record has no such member). A service drives the
// monitor whose display it was made from; its EDID is the panel's
// "edidOverride", else the display's own. I2C traffic goes to the monitor's
// responder in panels.json (see `receiveDdcFrame`, `ddcReplyBytes`); every
// write is one transaction, so two processes share one bus, and every
// transfer is a line of ddc-log.jsonl. The entry points are those mac.json's
// "frameworks.ioAV" offers. Every call first consults the faults staged under
// "api:avServices.<call>" (externalServices, create, edid, writeI2C, readI2C;
// a rule may name the display by "number" or "uuid").
class SimAvServices final : public AvServices {
 public:
  explicit SimAvServices(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool loaded(std::string_view symbol) const override;
  AvRegistryWalk externalServices() const override;
  std::optional<AvService> create(uint32_t entry) const override;
  int32_t edid(const AvService& service, std::vector<uint8_t>& edid) const override;
  int32_t writeI2C(const AvService& service, uint32_t chip, uint32_t address, std::span<const uint8_t> bytes) override;
  int32_t readI2C(const AvService& service, uint32_t chip, uint32_t offset, std::span<uint8_t> buffer) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
