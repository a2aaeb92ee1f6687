#pragma once

#include <chrono>
#include <string>

namespace tw {

// The command line of `Tarnwick Updater`: exactly one argument, compared
// byte for byte. "--selfcheck" answers with the public policy's limits at
// once, without reading standard input; "stage" runs one staging run under
// the public policy with the build's release origin, reading the request
// from standard input and writing its lines to standard output; anything
// else is refused. The environment chooses nothing here: an address taken
// from it would let any local process point updates elsewhere.
struct StagerCommand {
  static constexpr std::chrono::seconds deadline{300};
  static constexpr char usageLine[] = "public updater accepts stage only\n";
  static constexpr char failedLine[] = "public update staging failed\n";

  // The self-check's one line, line feed included.
  static std::string selfCheckLine();

  // 0 on success, 1 after a failed run (one fixed line on standard error,
  // whatever failed), 2 for a refused command line.
  static int main(int argc, char** argv);
};

}  // namespace tw
