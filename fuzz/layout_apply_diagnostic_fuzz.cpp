// The layout apply diagnostic file, loaded from a data folder as the
// application loads it.

#include "diagnostics/layout_apply_diagnostic.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > LayoutApplyDiagnostic::maximumFileBytes) return 0;
  const auto& folder = fuzz::scratchFolder();
  fuzz::writeScratchFile(folder / LayoutApplyDiagnostic::filename, fuzz::textOf(data, size));
  const auto loaded = LayoutApplyDiagnostic::load(folder);
  if (!loaded) return 0;
  fuzz::require(loaded->version == 1, "only the known version loads");
  fuzz::requireRoundTrip(*loaded);
  return 0;
}
