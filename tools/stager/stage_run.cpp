#include "tools/stager/stage_run.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/scope_exit.hpp"
#include "platform/mac/services/network_settings.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "tools/stager/archive_extraction.hpp"
#include "tools/stager/payload_sync.hpp"
#include "tools/stager/stage_destination.hpp"
#include "tools/stager/stage_download.hpp"
#include "tools/stager/stage_request.hpp"
#include "tools/stager/stage_request_reader.hpp"
#include "tools/stager/stage_temporary_file.hpp"

namespace tw {
namespace {

Unexpected<std::string> failure(const char* text) { return Unexpected(std::string(text)); }

StageDownloadRequest downloadRequestOf(const StageRequest& request) {
  return {request.url, request.size, request.sha512, request.sha256, request.gitHubRepository, request.gitHubToken};
}

// The request's checks under `policy`, with the public ones reported as one.
Expected<void> checkRequest(const StageRequest& request, const StagePolicy& policy) {
  if (auto checked = validateStageRequest(request, policy); !checked) return checked;
  if (policy.isPublic && !validatePublicStageRequest(request, policy)) return failure("invalid public stage request");
  return {};
}

std::string resultLine(const std::string& path) {
  return nlohmann::json{{"state", "staged"}, {"path", path}}.dump() + "\n";
}

}  // namespace

QCoro::Task<Expected<void>> runStagePolicy(StageDeadline deadline, int input, int output, StagePolicy policy) {
  const auto request = readStageRequest(deadline, input);
  if (!request) co_return Unexpected(request.error());
  if (auto checked = checkRequest(*request, policy); !checked) co_return checked;
  if (auto parent = checkRealStageParent(request->destination); !parent) co_return parent;

  auto made = StageDestination::create(request->destination);
  if (!made) co_return Unexpected(made.error());
  StageDestination& destination = *made;
  bool staged = false;
  const ScopeExit removeUnlessStaged([&] {
    if (!staged) destination.removeIfUnchanged();
  });

  if (auto parent = checkRealStageParent(request->destination); !parent) co_return parent;
  auto temporary = StageTemporaryFile::create(destination.parent().fd(), destination.parentPath());
  if (!temporary) co_return Unexpected(temporary.error());

  const StageProgress::LineWriter writeLine = [output](const std::string& line) {
    return platform::writeAll(output, line);
  };
  const StageDownloadRequest download = downloadRequestOf(*request);
  const platform::NetworkSettings& settings = platform::NetworkSettings::system();
  const auto downloaded = co_await StageDownload::run(policy, deadline, temporary->fd(), writeLine, download, settings);
  if (!downloaded) co_return downloaded;
  if (auto persisted = temporary->persistAndClose(); !persisted) co_return persisted;
  if (auto timely = deadline.check(); !timely) co_return timely;

  if (!checkRealStageParent(request->destination) || !destination.unchanged())
    co_return failure("stage destination changed during download");
  const auto limits = policy.isPublic ? ArchiveExtractionLimits::publicPolicy() : ArchiveExtractionLimits::generalPolicy();
  if (!extractZIPRootPolicyContext(deadline, temporary->path(), destination.path(), request->archiveRoot, limits.size,
                                   limits.paths)) {
    co_return failure("archive failed safe extraction");
  }
  const std::string root = destination.path() + "/" + request->archiveRoot;
  if (!syncPayload(root)) co_return failure("cannot persist staged files");
  if (auto timely = deadline.check(); !timely) co_return timely;
  // The candidate is verified again before anything uses it, so a folder
  // whose flush fails here is no reason to give up the run.
  syncDir(destination.path());
  syncDir(destination.parentPath());

  if (!platform::writeAll(output, resultLine(root))) co_return failure("cannot report stage result");
  staged = true;
  co_return Expected<void>();
}

}  // namespace tw
