#include "remote/relay/remote_login_callback.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

std::string callbackValueOf(uint8_t fill, size_t count = 32) {
  return RemoteBytes::encode(std::vector<uint8_t>(count, fill));
}

TEST(RemoteLoginCallback, TakesOnlyTheOneSpellingOfItsOwnSignIn) {
  const std::string code = callbackValueOf(0x0c);
  const std::string state = callbackValueOf(0x5a);
  const std::string base = "tarnwick://commerce/complete";
  const std::string good = base + "?code=" + code + "&state=" + state;
  EXPECT_EQ(RemoteLoginCallback::code(good, state), code);

  // The code's first character written as a percent escape: the same URL once decoded.
  char escape[4];
  std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(code[0]));
  std::string escaped = good;
  escaped.replace(escaped.find(code), 1, escape);
  struct Case {
    const char* name;
    std::string url;
    std::string state;
  };
  const Case refused[] = {
      {"state before code", base + "?state=" + state + "&code=" + code, state},
      {"a third item", good + "&x=1", state},
      {"trailing slash", base + "/?code=" + code + "&state=" + state, state},
      {"a percent escape", escaped, state},
      {"a port", "tarnwick://commerce:443/complete?code=" + code + "&state=" + state, state},
      {"a fragment", good + "#top", state},
      {"user information", "tarnwick://user@commerce/complete?code=" + code + "&state=" + state, state},
      {"another scheme", "https://commerce/complete?code=" + code + "&state=" + state, state},
      {"scheme in capitals", "TARNWICK://commerce/complete?code=" + code + "&state=" + state, state},
      {"another host", "tarnwick://account/complete?code=" + code + "&state=" + state, state},
      {"a code of 31 bytes", base + "?code=" + callbackValueOf(0x0c, 31) + "&state=" + state, state},
      {"another state", good, callbackValueOf(0x5b)},
      {"expected state not 32 bytes", base + "?code=" + code + "&state=" + callbackValueOf(0x5a, 31),
       callbackValueOf(0x5a, 31)},
      {"no code value", base + "?code&state=" + state, state},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoteLoginCallback::code(c.url, c.state), std::nullopt);
  }
}

}  // namespace
}  // namespace tw
