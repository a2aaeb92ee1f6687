#pragma once

#include <sys/wait.h>

#include <string>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "tests/first_line.hpp"

namespace tw::testing {

// A process of this user at the local consent's files of `directory`
// (`tw_consent_peer`): in the mode "operation" it holds one GUI operation, in
// the mode "consent" a local consent session, until it is released.
class ConsentPeer {
 public:
  ConsentPeer(const std::string& mode, const std::string& directory) {
    auto input = platform::makePipe();
    auto output = platform::makePipe();
    if (!input || !output) return;
    const auto pid = platform::spawnProgram((buildDirectory() / "tw_consent_peer").string(), {mode, directory},
                                            std::nullopt, {input->read.get(), output->write.get(), -1});
    if (!pid) return;
    pid_ = *pid;
    input_ = std::move(input->write);
    output->write.reset();
    answer_ = firstLineFrom(output->read.get());
  }
  ~ConsentPeer() { release(); }
  ConsentPeer(const ConsentPeer&) = delete;
  ConsentPeer& operator=(const ConsentPeer&) = delete;

  // "held", or the code of the failure that kept it from holding.
  const std::string& answer() const { return answer_; }
  // Ends what it holds: the peer exits once its input ends.
  void release() {
    input_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd input_;
  std::string answer_;
};

}  // namespace tw::testing
