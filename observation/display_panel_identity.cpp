#include "observation/display_panel_identity.hpp"

size_t std::hash<tw::DisplayPanelIdentity>::operator()(const tw::DisplayPanelIdentity& identity) const noexcept {
  // Vendor, product and serial in this order, each as a 32-bit value.
  size_t seed = 0;
  for (uint32_t part : {identity.vendor(), identity.product(), identity.serial()}) {
    seed ^= std::hash<uint32_t>{}(part) + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
