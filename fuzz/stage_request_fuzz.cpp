// The stage request on the stager's standard input, read as the stager
// reads it (here from a file of the scratch folder), then held to both
// policies' checks. A refusal is a value; an accepted request, written back
// as the application writes one, reads as the same request and passes the
// same checks.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "fuzz/fuzz_support.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "tools/stager/stage_request.hpp"
#include "tools/stager/stage_request_reader.hpp"

namespace {

using tw::StageRequest;

tw::Expected<StageRequest> readAsInput(std::string_view text) {
  const auto path = tw::fuzz::scratchFolder() / "request";
  tw::fuzz::writeScratchFile(path, text);
  tw::platform::UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) tw::fuzz::broken("the request file opens");
  const auto deadline = tw::StageDeadline::after(tw::platform::Clock::system(), std::chrono::hours(1));
  return tw::readStageRequest(deadline, input.get());
}

// The request as the application writes it: every member it has, the
// optional ones only when they hold something.
std::string written(const StageRequest& request) {
  nlohmann::json document = {{"schema", request.schema},         {"url", request.url},
                             {"size", request.size},             {"sha512", request.sha512},
                             {"archive_root", request.archiveRoot}, {"destination", request.destination}};
  if (!request.sha256.empty()) document["sha256"] = request.sha256;
  if (!request.gitHubRepository.empty()) document["github_repository"] = request.gitHubRepository;
  if (!request.gitHubToken.empty()) document["github_token"] = request.gitHubToken;
  return document.dump();
}

auto fields(const StageRequest& r) {
  return std::tie(r.schema, r.url, r.size, r.sha512, r.sha256, r.archiveRoot, r.destination, r.gitHubRepository,
                  r.gitHubToken);
}

// Both policies as the tests hold them: a release origin and GitHub's
// endpoints on test hosts.
tw::StagePolicy policy(bool isPublic) {
  tw::StagePolicy chosen = isPublic ? tw::StagePolicy::publicPolicy() : tw::StagePolicy::generalPolicy();
  chosen.releaseOrigin = "https://updates.test";
  chosen.githubAPIOrigin = "https://api.test";
  return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > StageRequest::maximumBytes + 2) return 0;
  const auto request = readAsInput(fuzz::textOf(data, size));
  if (!request) return 0;
  fuzz::require(size <= StageRequest::maximumBytes, "no request past the bound is read");

  const auto checks = [](const StageRequest& r) {
    const bool isPublic = validateStageRequest(r, policy(true)).hasValue();
    return std::tuple(validateStageRequest(r, policy(false)).hasValue(), isPublic,
                      isPublic && validatePublicStageRequest(r, policy(true)).hasValue());
  };
  const auto passed = checks(*request);
  if (!std::get<0>(passed) && !std::get<1>(passed)) return 0;

  // Only an accepted request was ever written by the application, and only
  // one the UTF-8 writer takes can be written at all.
  std::string text;
  try {
    text = written(*request);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  if (text.size() > StageRequest::maximumBytes) return 0;
  const auto again = readAsInput(text);
  fuzz::require(again.hasValue(), "a written request is read again");
  fuzz::require(fields(*again) == fields(*request), "a written request reads as the same request");
  fuzz::require(checks(*again) == passed, "a written request passes the same checks");
  return 0;
}
