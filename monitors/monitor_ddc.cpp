#include "monitors/monitor_ddc.hpp"

#include <algorithm>
#include <cmath>

#include "base/rounding.hpp"

namespace tw {
namespace {

// The XOR of the destination 0x6E, the source 0x51 and the request's first
// two bytes: what the code's checksum is XOR-ed with.
constexpr uint8_t kGetChecksum = 0xBC;        // 0x6E ^ 0x51 ^ 0x82 ^ 0x01
constexpr uint8_t kLegacyGetChecksum = 0xED;  // 0x6E ^ 0x82 ^ 0x01
constexpr uint8_t kSetChecksum = 0xB8;        // 0x6E ^ 0x51 ^ 0x84 ^ 0x03
// What bytes 4 to 10 of a reply XOR to: 0x50 ^ 0x6E ^ 0x88 ^ 0x02 ^ 0x00.
constexpr uint8_t kReplyChecksum = 0xB4;

}  // namespace

std::array<uint8_t, 4> MonitorDDC::request(uint8_t code, bool legacyChecksum) {
  return {0x82, 0x01, code, static_cast<uint8_t>(code ^ (legacyChecksum ? kLegacyGetChecksum : kGetChecksum))};
}

std::array<uint8_t, 6> MonitorDDC::write(uint8_t code, uint16_t value) {
  const auto high = static_cast<uint8_t>(value >> 8);
  const auto low = static_cast<uint8_t>(value & 0xFF);
  return {0x84, 0x03, code, high, low, static_cast<uint8_t>(code ^ high ^ low ^ kSetChecksum)};
}

std::optional<MonitorDDC::Reading> MonitorDDC::reply(std::span<const uint8_t> bytes, uint16_t code) {
  if (bytes.size() != replyLength) return std::nullopt;
  if (bytes[0] != 0x6E || bytes[1] != 0x88 || bytes[2] != 0x02 || bytes[3] != 0x00) return std::nullopt;
  if (bytes[4] != static_cast<uint8_t>(code & 0xFF)) return std::nullopt;
  uint8_t sum = 0;
  for (size_t i = 4; i < replyLength; ++i) sum ^= bytes[i];
  if (sum != kReplyChecksum) return std::nullopt;
  const Reading reading{static_cast<uint16_t>(bytes[8] << 8 | bytes[9]), static_cast<uint16_t>(bytes[6] << 8 | bytes[7])};
  if (reading.maximum == 0 || reading.current > reading.maximum) return std::nullopt;
  return reading;
}

std::optional<MonitorDDC::Reading> MonitorDDC::ioAVReply(std::span<const uint8_t> bytes, uint16_t code) {
  if (bytes.size() != replyLength || bytes[1] != 0x00) return reply(bytes, code);
  std::array<uint8_t, replyLength> patched{};
  std::copy(bytes.begin(), bytes.end(), patched.begin());
  patched[1] = 0x88;
  return reply(patched, code);
}

uint16_t MonitorDDC::value(double level, uint16_t maximum) {
  const double clamped = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
  return static_cast<uint16_t>(roundHalfAwayFromZero(clamped * maximum));
}

}  // namespace tw
