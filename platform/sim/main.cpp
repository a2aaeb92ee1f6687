#include <cstdio>

int main() {
  std::fputs("tarnwick-sim: not ready\n", stderr);
  return 127;
}
