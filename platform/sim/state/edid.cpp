#include "platform/sim/state/edid.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tw::platform::sim {

namespace {

constexpr size_t kDescriptors[] = {54, 72, 90, 108};

// A display descriptor holding up to 13 characters of text, ended by a line feed.
void putText(std::vector<uint8_t>& b, size_t at, uint8_t tag, const std::string& text) {
  b[at + 3] = tag;
  size_t i = 0;
  for (; i < 13 && i < text.size(); ++i) b[at + 5 + i] = static_cast<uint8_t>(text[i]);
  if (i < 13) b[at + 5 + i++] = 0x0A;
  for (; i < 13; ++i) b[at + 5 + i] = 0x20;
}

// A detailed timing descriptor with reduced blanking; sizes that the 12-bit
// fields cannot hold leave a dummy descriptor instead.
void putTiming(std::vector<uint8_t>& b, size_t at, const EdidFacts& f) {
  const int64_t w = f.pixelWidth;
  const int64_t h = f.pixelHeight;
  const auto wmm = static_cast<int64_t>(std::lround(f.widthMM));
  const auto hmm = static_cast<int64_t>(std::lround(f.heightMM));
  constexpr int64_t hBlank = 160;
  constexpr int64_t vBlank = 41;
  const auto clock = static_cast<int64_t>(std::lround(static_cast<double>((w + hBlank) * (h + vBlank)) * f.hz / 10000));
  if (w <= 0 || h <= 0 || w > 4095 || h > 4095 || wmm > 4095 || hmm > 4095 || clock <= 0 || clock > 0xFFFF) {
    b[at + 3] = 0x10;  // dummy descriptor
    return;
  }
  b[at + 0] = static_cast<uint8_t>(clock & 0xFF);
  b[at + 1] = static_cast<uint8_t>(clock >> 8);
  b[at + 2] = static_cast<uint8_t>(w & 0xFF);
  b[at + 3] = static_cast<uint8_t>(hBlank & 0xFF);
  b[at + 4] = static_cast<uint8_t>(((w >> 8) << 4) | (hBlank >> 8));
  b[at + 5] = static_cast<uint8_t>(h & 0xFF);
  b[at + 6] = static_cast<uint8_t>(vBlank & 0xFF);
  b[at + 7] = static_cast<uint8_t>(((h >> 8) << 4) | (vBlank >> 8));
  b[at + 8] = 48;     // horizontal front porch
  b[at + 9] = 32;     // horizontal sync
  b[at + 10] = 0x35;  // vertical front porch 3, sync 5
  b[at + 12] = static_cast<uint8_t>(wmm & 0xFF);
  b[at + 13] = static_cast<uint8_t>(hmm & 0xFF);
  b[at + 14] = static_cast<uint8_t>(((wmm >> 8) << 4) | (hmm >> 8));
  b[at + 17] = 0x1A;  // digital separate sync
}

}  // namespace

std::vector<uint8_t> makeEdid(const EdidFacts& f) {
  std::vector<uint8_t> b(128, 0);
  const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), b.begin());
  b[8] = static_cast<uint8_t>((f.vendor >> 8) & 0x7F);
  b[9] = static_cast<uint8_t>(f.vendor & 0xFF);
  b[10] = static_cast<uint8_t>(f.product & 0xFF);
  b[11] = static_cast<uint8_t>((f.product >> 8) & 0xFF);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>((f.serial >> (8 * i)) & 0xFF);
  b[16] = 1;   // week of manufacture
  b[17] = 33;  // year of manufacture - 1990
  b[18] = 1;   // EDID 1.4
  b[19] = 4;
  b[20] = 0xA5;  // digital input, 8 bits per colour, DisplayPort
  b[21] = static_cast<uint8_t>(std::clamp<long>(std::lround(f.widthMM / 10), 0, 255));
  b[22] = static_cast<uint8_t>(std::clamp<long>(std::lround(f.heightMM / 10), 0, 255));
  b[23] = 120;                                // gamma 2.2
  b[24] = 0x3A;                               // bit 1: the first timing is the native one
  for (int i = 38; i < 54; ++i) b[i] = 0x01;  // no standard timings
  putTiming(b, kDescriptors[0], f);
  putText(b, kDescriptors[1], 0xFF, std::to_string(f.serial));
  putText(b, kDescriptors[2], 0xFC, f.name);
  b[kDescriptors[3] + 3] = 0x10;  // dummy descriptor
  const int sum = std::accumulate(b.begin(), b.end() - 1, 0);
  b[127] = static_cast<uint8_t>((256 - sum % 256) % 256);
  return b;
}

}  // namespace tw::platform::sim
