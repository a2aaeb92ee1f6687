#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"

namespace tw::platform {

// An AV service object: the channel to the display on one port, through which
// its EDID is read and DDC/CI frames travel over I2C. `device` is the
// implementation's own name for what the service drives.
struct AvService {
  uint32_t entry = 0;  // the registry entry the service was made from
  std::string device;
  friend bool operator==(const AvService&, const AvService&) = default;
};

// One registry entry of class "DCPAVServiceProxy": its identifier and its
// "Location" property, a JSON value that keeps texts, numbers and booleans
// apart as the registry does; absent when the entry has no such property.
struct AvRegistryEntry {
  uint32_t entry = 0;
  std::optional<json::Json> location;
  friend bool operator==(const AvRegistryEntry&, const AvRegistryEntry&) = default;
};

// The registry walk: status 0 and the entries in the iterator's order, or
// another status and none.
struct AvRegistryWalk {
  int32_t status = 0;
  std::vector<AvRegistryEntry> entries;
};

// The display ports' AV services and the I2C calls made through them. Every
// call answers the platform's status, 0 for success. Safe to call from
// several threads at once.
class AvServices {
 public:
  static constexpr std::string_view createSymbol = "IOAVServiceCreateWithService";
  static constexpr std::string_view copyEdidSymbol = "IOAVServiceCopyEDID";
  static constexpr std::string_view writeI2CSymbol = "IOAVServiceWriteI2C";
  static constexpr std::string_view readI2CSymbol = "IOAVServiceReadI2C";

  virtual ~AvServices() = default;

  // Whether the library offers the entry point named `symbol` (one of the four above).
  virtual bool loaded(std::string_view symbol) const = 0;
  // Every registry entry of class "DCPAVServiceProxy".
  virtual AvRegistryWalk externalServices() const = 0;
  // The service of a registry entry, or none.
  virtual std::optional<AvService> create(uint32_t entry) const = 0;
  // Copies the EDID of the display behind the service into `edid`.
  virtual int32_t edid(const AvService& service, std::vector<uint8_t>& edid) const = 0;
  // Writes `bytes` to the I2C chip at `address`.
  virtual int32_t writeI2C(const AvService& service, uint32_t chip, uint32_t address,
                           std::span<const uint8_t> bytes) = 0;
  // Reads `buffer.size()` bytes from the I2C chip at `offset` into `buffer`.
  virtual int32_t readI2C(const AvService& service, uint32_t chip, uint32_t offset, std::span<uint8_t> buffer) = 0;

  // The services of this process's Mac: the simulated Mac of $HOME.
  static AvServices& system();
};

}  // namespace tw::platform
