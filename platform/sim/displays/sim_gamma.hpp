#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/displays/gamma.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// One display's entry of gamma.json, keyed there by the display's UUID: the
// table's capacity, its samples (stored as base64 of little-endian float32),
// how the display's driver stores what it is given ("none"; "black": an
// all-black channel reads back slightly above zero; "quantize8": samples
// snap to 1/255),
// and who loaded the table ("system", a process id, or "other").
struct SimGammaTable {
  uint32_t capacity = 1024;
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
  std::string rounding = "none";
  json::Json loadedBy = "system";

  // A display's own table: the identity ramp of `samples` samples.
  static SimGammaTable identity(uint32_t samples = 256, uint32_t capacity = 1024);

  // Reads an entry; a table of `samples` equal channels is required.
  static SimGammaTable fromJson(const json::Json& entry);
  json::Json toJson() const;

  // What the driver keeps of a table it is given.
  std::vector<float> stored(const std::vector<float>& given) const;
};

bool isGammaRounding(const std::string& rounding);

// The table of the display with UUID `uuid` in a gamma.json document: its
// entry, or its identity table when it has none.
SimGammaTable gammaTableOf(const json::Json& document, const std::string& uuid);

json::Json initialGammaDocument();

// The gamma tables of a simulated Mac's online displays. Every call first
// consults the Mac's staged faults under "api:gamma.<call>" (capacity, read,
// write; a rule may name the display by "number" or "uuid"): a failing rule
// fails the call, and a rule's "value" is what the call reads instead (a
// number for capacity, an entry like gamma.json's for read). Writes are
// transactions of the Mac. Without a Mac every call fails.
class SimGamma final : public Gamma {
 public:
  explicit SimGamma(std::optional<SimHome> home) : home_(std::move(home)) {}

  uint32_t capacity(uint32_t display) const override;
  GammaReading read(uint32_t display, uint32_t capacity) const override;
  int32_t write(uint32_t display, const std::vector<float>& red, const std::vector<float>& green,
                const std::vector<float>& blue) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
