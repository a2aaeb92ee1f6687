#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::platform::sim {

// What a simulated monitor states about itself in its EDID.
struct EdidFacts {
  uint32_t vendor = 0;   // manufacturer ID, 15 bits
  uint32_t product = 0;  // 16 bits
  uint32_t serial = 0;
  double widthMM = 0;
  double heightMM = 0;
  int64_t pixelWidth = 0;  // the preferred (native) timing
  int64_t pixelHeight = 0;
  double hz = 60;
  std::string name;  // at most 13 characters are kept
};

// A 128-byte EDID 1.4 base block: identity, size in centimetres, the native
// timing with the image size in millimetres as the first descriptor, then the
// serial number and the name as text descriptors, and a valid checksum.
std::vector<uint8_t> makeEdid(const EdidFacts& facts);

}  // namespace tw::platform::sim
