#include "platform/run_folder.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/private_directory.hpp"

namespace tw::platform {
namespace {

Expected<std::string> privateSubfolder(const char* name) {
  auto run = runFolder();
  if (!run) return run;
  const std::string path = *run + "/" + name;
  if (auto made = makePrivateDirectory(path); !made) return Unexpected{made.error()};
  return path;
}

}  // namespace

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

Expected<std::string> runFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Unexpected{std::string("HOME is not set")};
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(home, error);
  if (error) return Unexpected{"cannot resolve HOME: " + error.message()};
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/tw-%u-%016" PRIX64, static_cast<unsigned>(::getuid()),
                fnv1a64(real.string()));
  if (auto made = makePrivateDirectory(name); !made) return Unexpected{made.error()};
  return std::string(name);
}

Expected<std::string> notificationBusFolder() { return privateSubfolder("bus"); }

Expected<std::string> userTemporaryFolder() { return privateSubfolder("tmp"); }

}  // namespace tw::platform
