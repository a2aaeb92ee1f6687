// An installer stand-in that records how it was started: one line per
// argument ("arg "), environment entry ("env "), open descriptor ("fd " and
// what it names) and its session ("session " and whether it leads one), in
// the file beside its own executable with ".record" appended, written whole
// to a temporary name first so that a reader never sees half of it. It then
// runs until a signal ends it, and by itself after two minutes so that a
// test that fails before stopping it leaves nothing behind.

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace {

std::string linkText(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  std::string record;
  for (int i = 0; i < argc; ++i) record += std::string("arg ") + argv[i] + "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) record += std::string("env ") + *entry + "\n";
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(folder);
    while (const dirent* item = ::readdir(folder)) {
      const std::string name = item->d_name;
      if (name == "." || name == ".." || name == std::to_string(own)) continue;
      record += "fd " + name + " " + linkText("/proc/self/fd/" + name) + "\n";
    }
    ::closedir(folder);
  }
  record += std::string("session ") + (::getsid(0) == ::getpid() ? "own" : "inherited") + "\n";

  const std::string file = linkText("/proc/self/exe") + ".record";
  const std::string partial = file + ".partial";
  if (FILE* out = std::fopen(partial.c_str(), "w")) {
    std::fputs(record.c_str(), out);
    std::fclose(out);
    std::rename(partial.c_str(), file.c_str());
  }
  ::alarm(120);
  for (;;) ::pause();
}
