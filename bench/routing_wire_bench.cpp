// Cost of writing and reading routed pointer moves as lines: encoding a
// typical input message and cutting it back out of the stream, one line per
// call and 64 lines in one call, each as a ratio to a bare round trip of the
// same bytes over a local socket pair timed in the same run. Every message
// from another Mac passes through this reader, so it should stay a small
// multiple of moving the bytes at all.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "bench/socket_round_trip.hpp"
#include "routing/transport/routing_wire_framer.hpp"
#include "routing/transport/testing_routing_wire.hpp"

namespace {

using tw::RoutingWireFramer;
using tw::RoutingWireMessage;

std::vector<RoutingWireMessage> moves(int count) {
  std::vector<RoutingWireMessage> out;
  for (int i = 0; i < count; ++i) out.push_back(tw::testing::routedPointerMove(uint64_t(1000 + i)));
  return out;
}

// Encodes every message, reads the lines back in one call, and answers how
// many messages came out.
size_t writeAndRead(const std::vector<RoutingWireMessage>& messages) {
  std::string stream;
  for (const RoutingWireMessage& message : messages) stream += RoutingWireFramer::encode(message).value();
  RoutingWireFramer framer;
  return framer.append(stream).value().size();
}

void run(benchmark::State& state) {
  const auto messages = moves(int(state.range(0)));
  std::string bytes;
  for (const RoutingWireMessage& message : messages) bytes += RoutingWireFramer::encode(message).value();
  std::string buffer(bytes.size(), '\0');
  const tw::bench::SocketPair pair;
  if (writeAndRead(messages) != messages.size()) {
    state.SkipWithError("the lines did not read back");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(writeAndRead(messages));
  state.counters["vs_socket_round_trip"] = tw::bench::ratioToBaseline(
      [&] { return writeAndRead(messages); }, [&] { return pair.roundTrip(bytes, buffer); });
}

void BM_RoutingWireLines(benchmark::State& state) { run(state); }

BENCHMARK(BM_RoutingWireLines)->Arg(1)->Arg(64)->ArgName("lines")->Unit(benchmark::kMicrosecond);

}  // namespace
