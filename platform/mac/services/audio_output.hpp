#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// Four characters as one big-endian number, the form of the sound system's codes.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 | static_cast<uint8_t>(code[3]);
}

// The sound system's default output device, as far as the monitor controls
// ask about it. Every call answers the sound system's status, 0 for success.
class AudioOutput {
 public:
  // Transport types.
  static constexpr uint32_t transportHDMI = fourCharCode("hdmi");
  static constexpr uint32_t transportDisplayPort = fourCharCode("dprt");
  static constexpr uint32_t transportUSB = fourCharCode("usb ");
  static constexpr uint32_t transportBuiltIn = fourCharCode("bltn");

  struct Device {
    int32_t status = 0;
    uint32_t id = 0;  // 0: no device
  };
  struct Settable {
    int32_t status = 0;
    bool settable = false;
  };
  struct Transport {
    int32_t status = 0;
    uint32_t type = 0;
  };
  struct Name {
    int32_t status = 0;
    std::optional<std::string> name;
  };

  virtual ~AudioOutput() = default;

  virtual Device defaultOutputDevice() const = 0;
  // Whether the output volume of channel `element` (0 is the main element) can be set.
  virtual Settable volumeSettable(uint32_t device, uint32_t element) const = 0;
  virtual Transport transport(uint32_t device) const = 0;
  virtual Name name(uint32_t device) const = 0;

  // The sound system of this process's Mac: the simulated Mac of $HOME.
  static const AudioOutput& system();
};

}  // namespace tw::platform
