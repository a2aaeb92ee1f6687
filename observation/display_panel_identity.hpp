#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tw {

// Who made a panel: manufacturer, product and serial codes. The manufacturer
// code keeps its low 15 bits only, as EDID stores it, so identities read from
// EDID, from the registry and from the display system agree.
class DisplayPanelIdentity {
 public:
  DisplayPanelIdentity(uint32_t vendor, uint32_t product, uint32_t serial)
      : vendor_(vendor & 0x7FFF), product_(product), serial_(serial) {}

  uint32_t vendor() const { return vendor_; }
  uint32_t product() const { return product_; }
  uint32_t serial() const { return serial_; }  // 0 when unknown

  friend bool operator==(const DisplayPanelIdentity&, const DisplayPanelIdentity&) = default;

 private:
  uint32_t vendor_;
  uint32_t product_;
  uint32_t serial_;
};

}  // namespace tw

template <>
struct std::hash<tw::DisplayPanelIdentity> {
  size_t operator()(const tw::DisplayPanelIdentity& identity) const noexcept;
};
