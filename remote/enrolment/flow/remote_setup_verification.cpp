#include <poll.h>
#include <unistd.h>

#include "bundle/app_bundle.hpp"
#include "platform/mac/security/code_identity.hpp"
#include "platform/mac/security/code_signing.hpp"
#include "platform/runtime/processes/proc_info.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"

namespace tw::RemoteSetupProcess {

namespace fs = std::filesystem;

namespace {

Unexpected<Error> stageFailure(const char* stage) { return Unexpected{Error(Failure{stage})}; }

// Links resolved, then no "." or ".." left; none when the path cannot be
// resolved (it does not exist).
std::optional<fs::path> canonicalOf(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved.lexically_normal();
}

// A path is stable when resolving it changes nothing. A path that does not
// exist yet is judged by the part of it that does.
bool isStable(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  return !error && resolved.lexically_normal() == path;
}

fs::path inside(const fs::path& folder, std::string_view relative) {
  return (folder / fs::path(relative)).lexically_normal();
}

// The code an executable is: the bundle whose main executable it is, or
// else the executable itself.
fs::path staticCodeOf(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  const fs::path bundle = folder.parent_path().parent_path();
  if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") return executable;
  if (AppBundle::at(bundle).text("CFBundleExecutable") != executable.filename().string()) return executable;
  return bundle;
}

bool validates(const fs::path& code, const platform::CodeRequirement& requirement) {
  return bool(platform::CodeSigning::system().validate(code.string(), requirement, {.strict = true}));
}

// The running code of process `pid` as its dynamic check sees it: the
// program it runs, read while the process is pinned, which must run as this
// user and pass the requirement. None when any of it fails.
std::optional<fs::path> runningCode(pid_t pid, const platform::CodeRequirement& requirement) {
  const auto executable = platform::CodeIdentity::runningExecutable(pid);
  if (!executable) return std::nullopt;
  const auto start = platform::processStart(pid);
  if (!start || start->uid != ::geteuid()) return std::nullopt;
  if (!validates(*executable, requirement)) return std::nullopt;
  return fs::path(*executable);
}

}  // namespace

Expected<VerifiedExecutable, Error> verifiedExecutable(const fs::path& application) {
  const auto requirement = platform::CodeSigning::requirement(requirementText);
  if (!requirement) return Unexpected{RemoteFailure::forbidden};

  const auto own = platform::CodeIdentity::ownExecutable();
  if (!own || !validates(*own, *requirement)) return stageFailure("parent-validity");
  const fs::path ownCode = staticCodeOf(*own);
  if (!validates(ownCode, *requirement)) return stageFailure("parent-static-validity");
  auto parent = signing(ownCode);
  if (!parent) return Unexpected{parent.error()};
  const auto root = canonicalOf(ownCode);
  if (!root) return Unexpected{RemoteFailure::forbidden};

  const auto given = application.is_absolute() ? canonicalOf(application) : std::nullopt;
  if (!given || *given != *root || root->extension() != ".app") return stageFailure("parent-path");

  // The background bundle itself may be a link (then it is another
  // installation's agent, refused below); the folders that hold it may not.
  const fs::path bundle = inside(*root, backgroundBundle);
  if (!isStable(bundle.parent_path())) return Unexpected{RemoteFailure::forbidden};
  if (!validates(bundle, *requirement)) return stageFailure("installed-child");
  if (canonicalOf(bundle) != bundle) return stageFailure("installed-child");
  auto child = signing(bundle);
  if (!child) return Unexpected{child.error()};
  if (!child->isChildOf(*parent)) return stageFailure("installed-child");

  bool loaded = false;
  const auto name = AppBundle::at(bundle, &loaded).text("CFBundleExecutable");
  if (!loaded || !name || name->empty()) return stageFailure("installed-child");
  const auto executable = canonicalOf(inside(bundle, executableFolder) / *name);
  if (!executable) return stageFailure("installed-child");
  if (executable->parent_path() != inside(bundle, executableFolder)) return Unexpected{RemoteFailure::forbidden};
  return VerifiedExecutable{*executable, bundle, std::move(*parent)};
}

bool Child::running() const {
  if (pid <= 0 || !process) return false;
  pollfd ended{process.get(), POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

Expected<void, Error> verifyRunning(const Child& child, const fs::path& packaged, const Signing& parent) {
  const auto requirement = platform::CodeSigning::requirement(requirementText);
  if (!requirement) return Unexpected{RemoteFailure::forbidden};
  if (!child.running()) return stageFailure("child-validity");
  const auto executable = runningCode(child.pid, *requirement);
  if (!executable) return stageFailure("child-validity");

  const fs::path code = staticCodeOf(*executable);
  if (canonicalOf(code) != packaged) return stageFailure("child-path");
  auto signed_ = signing(code);
  if (!signed_) return Unexpected{signed_.error()};
  if (!signed_->isChildOf(parent) || !validates(code, *requirement)) return stageFailure("child-path");
  return {};
}

Expected<int32_t, Error> verifyExternalParent() {
  const Unexpected<Error> refused{RemoteFailure::forbidden};
  const auto requirement = platform::CodeSigning::requirement(requirementText);
  if (!requirement) return refused;
  // A parent id below 2 means this process was handed to the system: the
  // process that started it is gone.
  const pid_t pid = ::getppid();
  if (pid < 2) return refused;

  const auto own = platform::CodeIdentity::ownExecutable();
  if (!own || !validates(*own, *requirement)) return refused;
  const auto parentExecutable = runningCode(pid, *requirement);
  if (!parentExecutable) return refused;

  const fs::path ownCode = staticCodeOf(*own);
  const fs::path parentCode = staticCodeOf(*parentExecutable);
  if (!validates(ownCode, *requirement) || !validates(parentCode, *requirement)) return refused;
  const auto ownSigning = signing(ownCode);
  const auto parentSigning = signing(parentCode);
  if (!ownSigning || !parentSigning) return refused;

  const auto self = canonicalOf(ownCode);
  const auto application = canonicalOf(parentCode);
  if (!self || !application || application->extension() != ".app") return refused;
  const fs::path expected = inside(*application, backgroundBundle);
  if (*self != expected || !isStable(expected)) return refused;
  if (!ownSigning->isChildOf(*parentSigning)) return refused;
  // Still the same parent once everything was read: one that ended
  // meanwhile cannot lend its id to another program.
  if (::getppid() != pid) return refused;
  return static_cast<int32_t>(pid);
}

}  // namespace tw::RemoteSetupProcess
