// Tarnwick Helper: the one program that reads and changes this Mac's display
// arrangement, modes, rotation and power settings, started by the application
// as a child over pipes or over SSH.

#include <string>
#include <vector>

#include "helper/core/helper_context.hpp"
#include "helper/core/helper_entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back();  // the entry always sees a program path
  return tw::HelperEntry::run(args, tw::HelperContext::current());
}
