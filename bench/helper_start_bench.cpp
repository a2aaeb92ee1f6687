// Cost of starting the installed helper for one "hello", as the application
// starts it for every request that is not a resident read (on every Mac,
// over SSH too), as a ratio to a trivial program started the same way in the
// same run: cat, echoing the same request. The ratio is what the helper's
// libraries, initialisers and request handling add to a process start.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/call_timing.hpp"
#include "links/process_runner.hpp"
#include "platform/mac/services/tool.hpp"

namespace {

namespace fs = std::filesystem;

constexpr char kHello[] = "{\"operation\":\"hello\",\"token\":\"x\"}\n";

bool answers(const std::string& program) {
  const auto run = tw::runProcess(program, {}, std::string(kHello), 25);
  return run && run->status == 0 && !run->output.empty();
}

void BM_HelperStartHello(benchmark::State& state) {
  const std::string helper = tw::platform::buildDirectory() + "/Tarnwick.app/Contents/Helpers/Tarnwick Helper";
  if (!fs::exists(helper)) {
    state.SkipWithError("the helper is not installed; build with scripts/build");
    return;
  }
  // A home of its own, so that the helper reads nobody's files; the process
  // runner passes the environment on.
  std::string home = (fs::temp_directory_path() / "tw-helper-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) {
    state.SkipWithError("no temporary home");
    return;
  }
  const char* previous = std::getenv("HOME");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);

  const auto hello = [&] { return answers(helper); };
  const auto trivial = [] { return answers("/bin/cat"); };
  if (!hello()) {
    state.SkipWithError("the helper did not answer hello");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(hello());
    state.counters["vs_trivial_program"] = tw::bench::interleavedMedianRatio(hello, trivial, 15);
  }

  if (saved) {
    ::setenv("HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  fs::remove_all(home);
}

BENCHMARK(BM_HelperStartHello)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
