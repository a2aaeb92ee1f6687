// A bundle's information dictionary ("Contents/Info.plist", XML or binary),
// read from a bundle folder exactly as every program reads its own.

#include "bundle/app_bundle.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > AppBundle::kMaximumInfoSize) return 0;
  static const std::filesystem::path bundle = [] {
    const auto path = fuzz::scratchFolder() / "Fuzzed.app";
    std::filesystem::create_directories(path / "Contents");
    return path;
  }();
  fuzz::writeScratchFile(bundle / "Contents" / "Info.plist", fuzz::textOf(data, size));
  bool loaded = false;
  const AppBundle read = AppBundle::at(bundle, &loaded);
  fuzz::require(loaded || read.info.empty(), "a dictionary that was not read holds nothing");
  return 0;
}
