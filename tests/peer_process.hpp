#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"

namespace tw::testing {

// A started program whose standard input the test holds and whose standard
// output it reads line by line.
class PeerProcess {
 public:
  PeerProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments, bool keepInput = true) {
    auto input = platform::makePipe();
    auto output = platform::makePipe();
    if (!input || !output) return;
    const auto pid = platform::spawnProgram(program.string(), arguments, std::nullopt,
                                            {keepInput ? input->read.get() : -1, output->write.get(), -1});
    if (!pid) return;
    pid_ = *pid;
    if (keepInput) input_ = std::move(input->write);
    output_ = std::move(output->read);
  }
  ~PeerProcess() { wait(); }

  // Waits until `fd` can be read; false when it gave up.
  using WaitReadable = std::function<bool(int fd)>;
  static bool pollReadable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 10'000) == 1;
  }

  // The next line, or nothing once the program has closed its output or
  // said nothing while `wait` waited (10 s unless the caller waits its way).
  std::optional<std::string> line(const WaitReadable& wait = pollReadable) {
    for (;;) {
      if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        seen_.push_back(line);
        return line;
      }
      if (!wait(output_.get())) return std::nullopt;
      char chunk[512];
      const ssize_t count = ::read(output_.get(), chunk, sizeof(chunk));
      if (count <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(count));
    }
  }
  // Reads until `expected` comes, and tells whether it did.
  bool awaitLine(const std::string& expected) {
    while (const auto next = line()) {
      if (*next == expected) return true;
    }
    return false;
  }
  void send(const std::string& line) { (void)!::write(input_.get(), (line + "\n").data(), line.size() + 1); }
  void closeInput() { input_.reset(); }
  // Every line up to the end of its output.
  const std::vector<std::string>& finish() {
    closeInput();
    while (line()) {
    }
    return seen_;
  }
  int wait() {
    if (pid_ > 0) {
      closeInput();
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }
  pid_t pid() const { return pid_; }
  size_t count(const std::string& line) const { return static_cast<size_t>(std::count(seen_.begin(), seen_.end(), line)); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
  std::string buffered_;
  std::vector<std::string> seen_;
};

}  // namespace tw::testing
