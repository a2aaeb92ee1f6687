// A blanking child that follows a script, for the blanking controller's
// tests: it prints its first line, reads one byte, prints its second line
// and waits for the end of its input, unless its options make it misbehave.
//
//   --first LINE, --second LINE  the lines it prints (a line feed is added)
//   --silent                     prints nothing and waits for the end of input
//   --close-input                closes its input, then prints the first line and
//                                waits: the controller finds it closed whenever
//                                it writes after that line
//   --no-second                  prints no second line
//   --ignore-eof                 stays after the end of its input
//   --ignore-term                ignores SIGTERM as well
//   --record FILE                appends every byte it reads to FILE

#include <fcntl.h>
#include <signal.h>
#include <cerrno>
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

void printLine(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// Reads one byte, recording it; false at the end of input.
bool readByte(int record) {
  char byte = 0;
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    if (record >= 0) (void)!::write(record, &byte, 1);
    return true;
  }
}

[[noreturn]] void stayForever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = R"({"ok":true,"leases":[]})";
  std::string second = R"({"ok":true})";
  bool silent = false, closeInput = false, noSecond = false, ignoreEof = false;
  int record = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--first" && hasValue) first = argv[++i];
    else if (option == "--second" && hasValue) second = argv[++i];
    else if (option == "--record" && hasValue) record = ::open(argv[++i], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    else if (option == "--silent") silent = true;
    else if (option == "--close-input") closeInput = true;
    else if (option == "--no-second") noSecond = true;
    else if (option == "--ignore-eof") ignoreEof = true;
    else if (option == "--ignore-term") ::signal(SIGTERM, SIG_IGN);
    else return 2;
  }
  if (!silent) {
    if (closeInput) {
      ::close(STDIN_FILENO);
      printLine(first);
      stayForever();
    }
    printLine(first);
    if (readByte(record) && !noSecond) printLine(second);
  }
  while (readByte(record)) {
  }
  if (ignoreEof) stayForever();
  return 0;
}
