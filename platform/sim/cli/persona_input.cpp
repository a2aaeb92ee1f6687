#include "platform/sim/cli/persona_input.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform::sim {

std::optional<std::string> readPersonaSecretLine(int fd) {
  constexpr size_t kPersonaSecretLimit = 4096;
  std::string line;
  line.reserve(kPersonaSecretLimit);  // never grown, so no copy is left behind
  bool readAny = false;
  while (true) {
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    readAny = true;
    if (byte == '\n') return line;
    if (line.size() + 1 >= kPersonaSecretLimit) {
      byte = 0;
      crypto::wipeSecret(line);
      return std::nullopt;
    }
    line.push_back(byte);
    byte = 0;
  }
  if (!readAny) return std::nullopt;
  return line;
}

}  // namespace tw::platform::sim
