// An EDID block as a monitor hands it over: any length, any bytes.

#include <span>

#include "fuzz/panel_metadata_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  // A base block and at most 255 extensions.
  if (size > 256 * 128) return 0;
  const auto metadata = DisplayPanelMetadata::edid(std::span<const uint8_t>(data, size));
  if (!metadata) return 0;
  fuzz::require(metadata->identity.has_value(), "a usable block names its panel");
  fuzz::requirePlausible(*metadata);
  return 0;
}
