// The reply file a running copy of the application leaves for a runtime
// status request, read by the asker as it reads it.

#include "diagnostics/runtime_diagnostics.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::string token = "6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F";
  if (size > RuntimeDiagnostics::maximumBytes + 1) return 0;
  const std::string folder = fuzz::scratchFolder().string();
  const auto path = RuntimeDiagnostics::file(token, folder);
  fuzz::require(path.has_value(), "a canonical token names a file");
  const std::string_view text = fuzz::textOf(data, size);
  fuzz::writeScratchFile(*path, text);
  const auto reply = RuntimeDiagnostics::read(token, folder);
  if (!reply) return 0;
  fuzz::require(*reply == text, "a reply is handed on exactly as written");
  const auto parsed = json::parse(*reply);
  fuzz::require(parsed.hasValue() && parsed->is_object(), "an accepted reply is a JSON object");
  return 0;
}
