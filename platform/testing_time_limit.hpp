#pragma once

// How much longer a test waits on real time in this build. The sanitizers
// make everything several times slower; a limit that only guards against a
// hang grows with them, so that a slow machine is not taken for a hang.

namespace tw::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kRealTimeScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kRealTimeScale = 4;
#else
inline constexpr int kRealTimeScale = 1;
#endif
#else
inline constexpr int kRealTimeScale = 1;
#endif

// A real-time limit of `milliseconds` in a build without the sanitizers.
constexpr int realTimeLimit(int milliseconds) { return milliseconds * kRealTimeScale; }

}  // namespace tw::testing
