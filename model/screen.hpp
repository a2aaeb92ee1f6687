#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "model/display_hardware.hpp"
#include "model/frame.hpp"

namespace tw {

// One display as the system sees it. Its key across the system is `id()`:
// device "/" uuid.
struct Screen {
  std::string device;
  std::string uuid;
  std::string physicalID;
  std::string name;
  std::string macName;
  Frame frame;
  Frame localFrame;
  std::optional<uint32_t> number;
  bool primary = false;
  bool verifiedIdentity = false;
  bool helperAvailable = false;
  std::optional<bool> connected;  // absent: connected
  std::optional<DisplayHardware> hardware;
  std::optional<bool> isVirtual;
  std::optional<int64_t> rotationDegrees;

  std::string id() const { return device + "/" + uuid; }
  bool isConnected() const { return connected.value_or(true); }

  friend bool operator==(const Screen&, const Screen&) = default;

  static Screen fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
