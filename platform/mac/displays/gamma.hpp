#pragma once

#include <cstdint>
#include <vector>

namespace tw::platform {

// What reading a display's gamma transfer table gives: the display system's
// status (0: read), how many samples the display's table has, and the three
// channels in buffers of the size asked for (samples past `sampleCount` are 0).
struct GammaReading {
  int32_t status = 0;
  uint32_t sampleCount = 0;
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
};

// The gamma (transfer) tables of the displays, by display number. Status
// values are the display system's: 0 success, 1000 failure, 1001 a bad
// argument.
class Gamma {
 public:
  static constexpr int32_t success = 0;
  static constexpr int32_t failure = 1000;
  static constexpr int32_t illegalArgument = 1001;

  virtual ~Gamma() = default;

  // How many samples a table of the display can hold; 0 for an unknown display.
  virtual uint32_t capacity(uint32_t display) const = 0;
  // The display's table, read into buffers of `capacity` samples.
  virtual GammaReading read(uint32_t display, uint32_t capacity) const = 0;
  // Loads a table of `red.size()` samples per channel; the status.
  virtual int32_t write(uint32_t display, const std::vector<float>& red, const std::vector<float>& green,
                        const std::vector<float>& blue) = 0;

  // The gamma tables of this process's Mac: the simulated Mac of $HOME.
  static Gamma& system();
};

}  // namespace tw::platform
