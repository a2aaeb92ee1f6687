#include "platform/runtime/files/run_folder.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/runtime/files/private_directory.hpp"

namespace tw::platform {
namespace {

Expected<std::string> privateSubfolder(const Expected<std::string>& run, const char* name) {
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

Expected<std::string> runFolderPath(const std::string& home, uid_t uid) {
  if (home.empty()) return Unexpected{std::string("HOME is not set")};
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(home, error);
  if (error) return Unexpected{"cannot resolve HOME: " + error.message()};
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/tw-%u-%016" PRIX64, static_cast<unsigned>(uid), fnv1a64(real.string()));
  return std::string(name);
}

Expected<std::string> runFolderPath(const std::string& home) { return runFolderPath(home, ::getuid()); }

Expected<std::string> runFolder(const std::string& home) {
  auto path = runFolderPath(home);
  if (!path) return path;
  if (auto made = makePrivateDirectory(*path); !made) return Unexpected{made.error()};
  return path;
}

Expected<std::string> runFolder() {
  const char* home = std::getenv("HOME");
  return runFolder(home == nullptr ? std::string() : std::string(home));
}

Expected<std::string> notificationBusFolder() { return privateSubfolder(runFolder(), "bus"); }

Expected<std::string> notificationBusFolder(const std::string& home) { return privateSubfolder(runFolder(home), "bus"); }

Expected<std::string> userTemporaryFolder() { return privateSubfolder(runFolder(), "tmp"); }

}  // namespace tw::platform
