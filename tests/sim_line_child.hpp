#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "tests/first_line.hpp"

namespace tw::testing {

// A process of the simulated Mac whose home is `home`, with pipes on its
// standard input and output, talked to line by line and ended by closing
// its input.
class SimLineChild {
 public:
  SimLineChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& home) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + home);
    auto input = platform::makePipe();
    auto output = platform::makePipe();
    if (!input || !output) return;
    const auto pid =
        platform::spawnProgram(program, arguments, environment, {input->read.get(), output->write.get(), -1});
    if (!pid) return;
    pid_ = *pid;
    input_ = std::move(input->write);
    output_ = std::move(output->read);
  }
  ~SimLineChild() {
    input_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  SimLineChild(const SimLineChild&) = delete;
  SimLineChild& operator=(const SimLineChild&) = delete;

  pid_t pid() const { return pid_; }
  // Writes the lines at once, so that the child may read them together.
  void say(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t count = ::write(input_.get(), text.data() + sent, text.size() - sent);
      ASSERT_GT(count, 0) << "the child's input is closed";
      sent += static_cast<size_t>(count);
    }
  }
  void say(const std::string& line) const { say(std::vector<std::string>{line}); }
  std::string hear() const { return firstLineFrom(output_.get()); }
  std::string ask(const std::string& line) const {
    say(line);
    return hear();
  }
  // The answers to lines sent at once.
  std::vector<std::string> askAll(const std::vector<std::string>& lines) const {
    say(lines);
    std::vector<std::string> answers;
    for (size_t i = 0; i < lines.size(); ++i) answers.push_back(hear());
    return answers;
  }
  void hangUp() { input_.reset(); }
  // The exit status once it ends.
  int wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
};

}  // namespace tw::testing
