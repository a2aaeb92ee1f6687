// A settings application for the setup process tests, installed in a
// fixture bundle as its main executable: it runs its packaged agent once and
// prints the outcome as one JSON line, {"outcome": "ok" or the failure,
// "pid": its own id, "children": whether any child of it is left, a zombie
// included}.
//
//   tw_setup_parent APPLICATION MODE [--timeout SECONDS] [--input FILE] [--output FILE]
//
// The input is the content of FILE; without --input there is none. What
// the child wrote goes to the output FILE.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "remote/enrolment/flow/remote_setup_process.hpp"

namespace {

bool anyChildLeft() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  double timeout = tw::RemoteSetupProcess::largestTimeout;
  std::optional<std::vector<uint8_t>> input;
  std::string outputFile;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--timeout") {
      timeout = std::strtod(argv[i + 1], nullptr);
    } else if (option == "--input") {
      std::ifstream in(argv[i + 1], std::ios::binary);
      input.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (option == "--output") {
      outputFile = argv[i + 1];
    } else {
      return 2;
    }
  }
  std::optional<std::span<const uint8_t>> given;
  if (input) given = std::span<const uint8_t>(*input);
  const auto result = tw::RemoteSetupProcess::run(argv[1], argv[2], given, timeout);
  if (result && !outputFile.empty()) std::ofstream(outputFile, std::ios::binary) << *result;
  const nlohmann::json line = {{"outcome", result ? std::string("ok") : result.error().name()},
                               {"pid", ::getpid()},
                               {"children", anyChildLeft()}};
  std::cout << line.dump() << "\n";
  return 0;
}
