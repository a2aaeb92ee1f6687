#include "platform/sim/services/desktop_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace tw::platform::sim {

namespace {

constexpr const char* kSessionVariables[] = {"DISPLAY",         "WAYLAND_DISPLAY",  "XAUTHORITY",
                                             "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "QT_QUICK_BACKEND"};
constexpr std::string_view kQtPlatformPrefix = "QT_QPA_";

bool carried(const std::string& name) {
  if (std::find(std::begin(kSessionVariables), std::end(kSessionVariables), name) != std::end(kSessionVariables)) {
    return true;
  }
  return name.starts_with(kQtPlatformPrefix) && name.size() > kQtPlatformPrefix.size() &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::map<std::string, std::string> desktopSession(const std::vector<std::string>& environment) {
  std::map<std::string, std::string> all;
  for (const auto& entry : environment) {
    const auto equals = entry.find('=');
    // The first of two entries of one name is the one getenv finds.
    if (equals != std::string::npos && equals > 0) all.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  const auto set = [&](const char* name) {
    const auto found = all.find(name);
    return found != all.end() && !found->second.empty();
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return {};

  std::map<std::string, std::string> session;
  // A variable set empty is as good as unset to the programs that read these.
  for (const auto& [name, value] : all) {
    if (carried(name) && !value.empty()) session.emplace(name, value);
  }
  // An X client without XAUTHORITY reads HOME's own file.
  if (set("DISPLAY") && !session.contains("XAUTHORITY") && set("HOME")) {
    const std::string authority = all["HOME"] + "/.Xauthority";
    if (isRegularFile(authority)) session.emplace("XAUTHORITY", authority);
  }
  return session;
}

std::map<std::string, std::string> desktopSessionOfThisProcess() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return desktopSession(entries);
}

}  // namespace tw::platform::sim
