#include "observation/executable_generation.hpp"

#include <sys/stat.h>

namespace tw {

ExecutableGeneration::ExecutableGeneration(std::string executable)
    : path(std::move(executable)), initial(identity(path)) {}

std::optional<std::string> ExecutableGeneration::identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_mtim.tv_sec) + "|" +
         std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_size);
}

bool ExecutableGeneration::isCurrent() const {
  if (!initial) return false;
  const auto now = identity(path);
  return now && *now == *initial;
}

}  // namespace tw
