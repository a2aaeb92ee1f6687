// One display service's registry record as the simulated Mac stores it:
// JSON whose values carry their registry kind ("int", "data", "dict", ...),
// turned into plain properties and read for the panel's facts.

#include "fuzz/panel_metadata_checks.hpp"
#include "platform/sim/state/typed_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > fuzz::helperReplyBytes) return 0;
  const auto typed = json::parse(fuzz::textOf(data, size));
  if (!typed) return 0;
  json::Json properties;
  try {
    properties = platform::sim::plainValue(*typed);
  } catch (const json::DecodeError&) {
    return 0;
  }
  fuzz::require(platform::sim::plainValue(platform::sim::typedValue(properties)) == properties,
                "plain properties survive being stored again");
  if (!properties.is_object()) return 0;
  if (const auto metadata = DisplayPanelMetadata::registry(properties)) fuzz::requirePlausible(*metadata);
  return 0;
}
