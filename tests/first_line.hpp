#pragma once

#include <unistd.h>

#include <string>

namespace tw::testing {

// The first line a child process writes to the pipe `fd`, without its line
// feed; what there is when the child closes the pipe first.
inline std::string firstLineFrom(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace tw::testing
