// A packaged agent for the setup process tests, installed in a fixture
// bundle as "Tarnwick Background". Its command line is its parent's to
// choose, so it takes its script from the folder that TW_SETUP_CHILD_FOLDER
// names, and records there what it was given:
//
//   argv         its arguments, each ended by a zero byte
//   environment  its environment, as /proc/self/environ holds it
//   input        every byte it read from its standard input
//   parent       verifyExternalParent's answer: the pid, or the failure
//   term         the CLOCK_MONOTONIC nanoseconds at which SIGTERM came
//   shrink       "ok" when its input pipe was made one page small
//
// The script ("script", one word per line, some with a number) is carried
// out in this order:
//
//   shrink-input   makes its input pipe 4,096 bytes small, before anything
//   close-input    closes its standard input at once and waits a second
//   wait-orphaned  waits (up to 5 s) for its parent to go away
//   verify-parent  asks verifyExternalParent
//   no-read        takes no input: waits until some is there, then 0.1 s
//   (otherwise it reads its input to the end)
//   output N       writes N bytes on standard output
//   error N        writes N bytes on standard error
//   json-line      writes {"ok":true} and a line feed
//   ignore-term    records SIGTERM and stays
//   hang           never exits
//   kill-self      ends by SIGKILL
//   exit N         the exit status (0 when absent)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "remote/enrolment/flow/remote_setup_process.hpp"

namespace {

int termRecord = -1;

void recordTerm(int) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned long long value =
      static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ULL + static_cast<unsigned long long>(now.tv_nsec);
  char digits[32];
  int length = 0;
  do {
    digits[sizeof(digits) - 1 - length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  (void)!::write(termRecord, digits + sizeof(digits) - length, static_cast<size_t>(length));
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<size_t>(count);
  }
}

// Whole or not at all, so that a reader never sees half a record.
void record(const std::string& path, const std::string& bytes) {
  std::ofstream(path + ".part", std::ios::binary) << bytes;
  ::rename((path + ".part").c_str(), path.c_str());
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const char* folderVariable = std::getenv("TW_SETUP_CHILD_FOLDER");
  if (folderVariable == nullptr) return 3;
  const std::string folder = folderVariable;
  std::map<std::string, long> script;
  {
    std::istringstream lines(fileText(folder + "/script"));
    std::string word;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream parts(line);
      long value = 0;
      if (parts >> word) script[word] = (parts >> value) ? value : 0;
    }
  }
  const auto has = [&](const char* word) { return script.count(word) != 0; };

  if (has("shrink-input")) {
    record(folder + "/shrink", ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096) >= 0 ? "ok" : "failed");
  }
  std::string arguments;
  for (int i = 0; i < argc; ++i) arguments += std::string(argv[i]) + '\0';
  record(folder + "/argv", arguments);
  record(folder + "/environment", fileText("/proc/self/environ"));
  if (has("ignore-term")) {
    termRecord = ::open((folder + "/term").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::signal(SIGTERM, recordTerm);
  }

  if (has("close-input")) {
    ::close(STDIN_FILENO);
    ::sleep(1);
  }
  if (has("wait-orphaned")) {
    const pid_t first = ::getppid();
    for (int i = 0; i < 500 && ::getppid() == first; ++i) ::usleep(10'000);
  }
  if (has("verify-parent")) {
    const auto parent = tw::RemoteSetupProcess::verifyExternalParent();
    record(folder + "/parent", parent ? std::to_string(*parent) : parent.error().name());
  }

  if (has("no-read")) {
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    ::poll(&waiting, 1, 10'000);
    ::usleep(100'000);
  } else if (!has("close-input")) {
    std::string input;
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      input.append(buffer, static_cast<size_t>(count));
    }
    record(folder + "/input", input);
  }

  if (has("output")) writeAll(STDOUT_FILENO, std::string(static_cast<size_t>(script["output"]), 'o'));
  if (has("error")) writeAll(STDERR_FILENO, std::string(static_cast<size_t>(script["error"]), 'e'));
  if (has("json-line")) writeAll(STDOUT_FILENO, "{\"ok\":true}\n");
  if (has("hang")) {
    for (;;) ::pause();
  }
  if (has("kill-self")) ::raise(SIGKILL);
  return has("exit") ? static_cast<int>(script["exit"]) : 0;
}
