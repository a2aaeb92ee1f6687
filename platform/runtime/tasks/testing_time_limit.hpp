#pragma once

// How much longer a test waits on real time in this build. The sanitizers
// make everything several times slower; a limit that only guards against a
// hang grows with them, so that a slow machine is not taken for a hang.

namespace tw::testing {

// Whether this is the build of `scripts/test --sanitize` (AddressSanitizer
// and UndefinedBehaviorSanitizer always come together there).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr int kRealTimeScale = kSanitized ? 4 : 1;

// A real-time limit of `milliseconds` in a build without the sanitizers.
constexpr int realTimeLimit(int milliseconds) { return milliseconds * kRealTimeScale; }

}  // namespace tw::testing
