#include "links/ssh_connections.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "links/process_runner.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

std::string controlPath(const std::string& directory) { return "ControlPath=" + directory + "/%C"; }

bool allowedAddressCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '@' || c == ':' || c == '[' || c == ']' || c == '-';
}

}  // namespace

SSHConnections& SSHConnections::shared() {
  static SSHConnections* instance = new SSHConnections();
  return *instance;
}

Expected<void, QuorvaneError> SSHConnections::validate(const std::string& address) {
  const bool acceptable = !address.empty() && address.front() != '-' &&
                          std::all_of(address.begin(), address.end(), allowedAddressCharacter);
  if (!acceptable) return Unexpected{QuorvaneError("접속 주소에는 사용자@호스트 형식을 사용해 주세요.")};
  return {};
}

Expected<std::vector<std::string>, QuorvaneError> SSHConnections::arguments(const std::string& address,
                                                                            const std::string& directory,
                                                                            const std::string& command) {
  if (auto valid = validate(address); !valid) return Unexpected{valid.error()};
  return std::vector<std::string>{
      "-o", "BatchMode=yes",          "-o", "ConnectTimeout=6",      "-o", "StrictHostKeyChecking=yes",
      "-o", "ControlMaster=auto",     "-o", "ControlPersist=30",     "-o", controlPath(directory),
      "-o", "ServerAliveInterval=2",  "-o", "ServerAliveCountMax=3", address, command,
  };
}

Expected<std::vector<std::string>, QuorvaneError> SSHConnections::arguments(const std::string& address,
                                                                            const std::string& command) {
  if (auto valid = validate(address); !valid) return Unexpected{valid.error()};
  std::lock_guard guard(lock_);
  if (closed_) return Unexpected{QuorvaneError("앱을 종료하여 SSH 연결을 닫았습니다.")};
  if (!directory_) {
    // mkdtemp makes the folder 0700 and unique; made under the lock so that
    // concurrent first calls share one.
    std::string folder = "/tmp/quorvane-ssh-" + std::to_string(::getuid()) + "-XXXXXX";
    if (!::mkdtemp(folder.data())) return Unexpected{QuorvaneError("SSH 연결 저장소를 만들지 못했습니다.")};
    directory_ = folder;
  }
  addresses_.insert(address);
  return arguments(address, *directory_, command);
}

void SSHConnections::close() {
  std::optional<std::string> directory;
  std::set<std::string> addresses;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    directory = std::exchange(directory_, std::nullopt);
    addresses = std::exchange(addresses_, {});
  }
  if (!directory) return;
  const auto ssh = platform::tool("/usr/bin/ssh");
  for (const auto& address : addresses) {
    if (!ssh) break;
    (void)checkedProcess(*ssh, {"-o", "BatchMode=yes", "-o", controlPath(*directory), "-O", "exit", address},
                         std::nullopt, 1);
  }
  std::error_code ignored;
  std::filesystem::remove_all(*directory, ignored);
}

}  // namespace tw
