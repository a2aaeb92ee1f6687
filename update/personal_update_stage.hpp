#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/personal_update_release.hpp"

namespace tw {

// The application's side of one staging attempt: it starts the update
// stager with the one argument "stage" in the reduced environment, writes
// one stage request to its standard input, reads its progress lines,
// reports the download percentage and returns destination/archiveRoot once
// the stager has exited 0 and reported exactly that path, which exists.
// Every failure is `download`, a cancelled attempt `cancelled`. One runner
// serves one attempt: once cancelled it refuses every later run.
class PersonalUpdateStage {
 public:
  static constexpr size_t requestMaximum = 65'536;
  static constexpr size_t outputMaximum = 262'144;
  static constexpr size_t lineMaximum = 8'192;
  // How long a stager has to end after the termination request before it
  // is killed.
  static constexpr std::chrono::seconds terminationGrace{5};

  // Called with each "downloading" percentage, on the attempt's own thread.
  using Progress = std::function<void(int)>;
  using Result = Expected<std::filesystem::path, PersonalUpdateError>;

  PersonalUpdateStage();
  ~PersonalUpdateStage();
  PersonalUpdateStage(const PersonalUpdateStage&) = delete;
  PersonalUpdateStage& operator=(const PersonalUpdateStage&) = delete;

  // Stages a personal release: the six-member request made from `release`.
  QCoro::Task<Result> run(std::filesystem::path helper, const PersonalUpdateRelease& release,
                          std::filesystem::path destination, Progress progress);
  // Stages with a request of the caller's own, passed as opaque bytes.
  QCoro::Task<Result> run(std::filesystem::path helper, std::string request, std::string archiveRoot,
                          std::filesystem::path destination, Progress progress);

  // Stops the attempt from any thread: a stager not yet started never
  // starts, a running one gets the termination request.
  void cancel();

  // The only environment a child of the self-update gets: PATH, HOME, USER,
  // LOGNAME and TMPDIR, in that order, each only where this process has it.
  static std::vector<std::pair<std::string, std::string>> environment();
  // The same as the "NAME=value" entries a child is started with.
  static std::vector<std::string> environmentEntries();

  // The six-member request of a personal release.
  // A path that is not UTF-8 cannot be written: download.
  static Expected<std::string, PersonalUpdateError> request(const PersonalUpdateRelease& release,
                                                            const std::filesystem::path& destination);

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the attempt's thread
};

}  // namespace tw
