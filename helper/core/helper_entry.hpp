#pragma once

#include <string>
#include <vector>

namespace tw {

struct HelperContext;

// The helper's standard streams; a test may hand in pipes instead.
struct HelperStreams {
  int input = 0;
  int output = 1;
  int error = 2;
};

// The helper executable's program entry: picks the mode from the argument
// list in a fixed order, runs it, writes its reply line and gives the exit
// status. 0 for every completed mode, whatever its reply says; 1 only for a
// failed update-lock verb.
struct HelperEntry {
  // The largest one-shot request.
  static constexpr size_t requestLimit = 1048576;

  // `args` is the whole argument list, the program path first.
  static int run(const std::vector<std::string>& args, const HelperContext& context,
                 const HelperStreams& streams = {});
};

}  // namespace tw
