#include "platform/sim/personas/lipo_persona.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/security/sim_code_signing.hpp"

namespace tw::platform::sim {

namespace {

constexpr uint16_t kMachineX86_64 = 62;
constexpr uint16_t kMachineAarch64 = 183;

PersonaRun notABinary(const std::string& path, const std::string& why) {
  writeAll(STDERR_FILENO, "lipo: " + macFormOfPath(path) + ": " + why + "\n");
  return {1, std::nullopt};
}

}  // namespace

std::optional<std::string> elfArchitecture(const std::string& header) {
  if (header.size() < 20 || header.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
  const auto low = static_cast<uint8_t>(header[18]);
  const auto high = static_cast<uint8_t>(header[19]);
  // Byte 5 says the image's byte order: 1 little-endian, 2 big-endian.
  uint16_t machine = 0;
  if (header[5] == 1) {
    machine = static_cast<uint16_t>(low | (high << 8));
  } else if (header[5] == 2) {
    machine = static_cast<uint16_t>((low << 8) | high);
  } else {
    return std::nullopt;
  }
  if (machine == kMachineAarch64) return "arm64";
  if (machine == kMachineX86_64) return "x86_64";
  return std::nullopt;
}

PersonaRun playLipo(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "-archs") {
    writeAll(STDERR_FILENO, "usage: lipo -archs <file>\n");
    return {64, std::nullopt};
  }
  const std::string& path = args[1];
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notABinary(path, "not a file");
  SimCodeSigning signing(mac);
  const auto info = signing.staticInfo(path);
  if (info) {
    std::string line;
    for (const auto& architecture : info->architectures) line += (line.empty() ? "" : " ") + architecture;
    writeAll(STDOUT_FILENO, line + "\n");
    return {0, std::nullopt};
  }
  if (info.error().failure != SigningFailure::noSignature) return notABinary(path, "unreadable signature");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return notABinary(path, "cannot be opened");
  const auto header = readAtMost(fd.get(), 64, path);
  if (!header) return notABinary(path, "cannot be read");
  const auto architecture = elfArchitecture(*header);
  if (!architecture) return notABinary(path, "not an executable image of a known architecture");
  writeAll(STDOUT_FILENO, *architecture + "\n");
  return {0, std::nullopt};
}

}  // namespace tw::platform::sim
