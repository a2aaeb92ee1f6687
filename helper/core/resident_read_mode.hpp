#pragma once

namespace tw {

namespace platform {
class DisplayReconfiguration;
}  // namespace platform

struct HelperContext;
struct HelperStreams;

// The helper's `--serve-reads` start: a main-thread event loop on which every
// request runs, one at a time, and the read loop on a thread of its own that
// hands each request line over and waits for its reply, so that it reads
// nothing while a request runs.
struct ResidentReadMode {
  // Sets up and serves until the server ends; its exit status, or 2 when the
  // display reconfiguration callback cannot be registered.
  static int run(const HelperContext& context, const HelperStreams& streams,
                 platform::DisplayReconfiguration& reconfiguration);
};

}  // namespace tw
