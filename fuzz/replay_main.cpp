// The entry of a fuzz target built without libFuzzer: every input under the
// folders (or files) given runs once through LLVMFuzzerTestOneInput, in
// name order, and nothing is mutated or written. The regular build's tests
// run each target so over its seed corpus; a property that breaks aborts,
// and a sanitizer build reports what the sanitizers find, as under the
// fuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The files `argument` names: itself, or the regular files below it.
bool collectInputs(const fs::path& argument, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_regular_file(argument, error)) {
    inputs.push_back(argument);
    return true;
  }
  fs::recursive_directory_iterator entries(argument, error);
  if (error) {
    std::fprintf(stderr, "replay: cannot read %s: %s\n", argument.c_str(), error.message().c_str());
    return false;
  }
  for (const auto& entry : entries) {
    if (entry.is_regular_file(error)) inputs.push_back(entry.path());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collectInputs(argv[i], inputs)) return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
      return 1;
    }
    // Named before it runs, so that a crash names its input.
    std::fprintf(stderr, "replay: %s\n", input.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
