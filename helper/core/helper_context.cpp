#include "helper/core/helper_context.hpp"

#include "bundle/app_update_gate.hpp"

namespace tw {

HelperContext HelperContext::current() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return at(error ? std::filesystem::path() : executable);
}

HelperContext HelperContext::at(const std::filesystem::path& executable) {
  HelperContext context{executable, std::nullopt};
  if (executable.empty()) return context;
  if (const auto root = AppUpdateGate::helperRoot(executable)) context.updateRootID = AppUpdateGate::rootID(*root);
  return context;
}

bool HelperContext::updateBlocked() const {
  return updateRootID && AppUpdateGate::active(AppUpdateGate::directory(*updateRootID), true);
}

}  // namespace tw
