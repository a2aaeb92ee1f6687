// Stands in for the helper of a signed installation in the permitted-write
// position, for tests whose own process cannot be the helper's trusted
// parent: it takes the one operation {"request","permit"} on standard input,
// keeps it in the file TW_RELAY_RECORD (one JSON line per run, appended), and
// hands the request alone to the helper TW_RELAY_HELPER as an ordinary
// one-shot request. The helper's reply goes straight to standard output.
//
//   tw_display_write_relay --remote-operation

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

bool writeAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "--remote-operation") return 2;
  const char* helper = std::getenv("TW_RELAY_HELPER");
  if (helper == nullptr) return 2;
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto operation = nlohmann::json::parse(input, nullptr, false);
  if (!operation.is_object() || !operation.contains("request")) return 2;
  if (const char* record = std::getenv("TW_RELAY_RECORD")) {
    const int fd = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || !writeAll(fd, operation.dump() + "\n")) return 2;
    ::close(fd);
  }

  int pipeline[2];
  if (::pipe(pipeline) != 0) return 2;
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::dup2(pipeline[0], STDIN_FILENO);
    ::close(pipeline[0]);
    ::close(pipeline[1]);
    ::execl(helper, helper, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeline[0]);
  const bool sent = writeAll(pipeline[1], operation["request"].dump());
  ::close(pipeline[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!sent) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
