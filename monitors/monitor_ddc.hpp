#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tw {

// The DDC/CI frames that set and read a monitor's values over its I2C
// channel, and the conversion of levels to the monitor's raw range.
struct MonitorDDC {
  static constexpr uint8_t chipAddress = 0x37;   // the monitor on the I2C bus
  static constexpr uint8_t requestAddress = 0x51;  // data address of a written frame
  static constexpr uint8_t replyOffset = 0x00;     // data address of a read reply
  static constexpr size_t replyLength = 11;
  static constexpr uint8_t brightnessCode = 0x10;
  static constexpr uint8_t volumeCode = 0x62;

  // What a Get VCP reply says.
  struct Reading {
    uint16_t current = 0;
    uint16_t maximum = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
  };

  // The 4-byte Get VCP request; the legacy checksum leaves the source address
  // out, as some monitors expect.
  static std::array<uint8_t, 4> request(uint8_t code, bool legacyChecksum);
  // The 6-byte Set VCP request, always with the standard checksum.
  static std::array<uint8_t, 6> write(uint8_t code, uint16_t value);
  // The reading of an 11-byte reply to `code` (its low 8 bits), or nothing
  // when any byte of the frame, its checksum or its values are wrong.
  static std::optional<Reading> reply(std::span<const uint8_t> bytes, uint16_t code);
  // The same for a buffer read through the AV service, whose second byte may
  // come back as 0x00 in place of the length byte 0x88.
  static std::optional<Reading> ioAVReply(std::span<const uint8_t> bytes, uint16_t code);
  // `level` (0 to 1; not finite counts as 0) as a raw value of a monitor
  // whose maximum is `maximum`, halves rounded away from zero.
  static uint16_t value(double level, uint16_t maximum);
};

}  // namespace tw
