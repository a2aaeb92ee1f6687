// The sign-in callback that brings the account service's one-time code back
// to this application, checked against the sign-in's own state. Only the
// one spelling is taken: an accepted callback is exactly the address this
// sign-in's code and state make, and its code is 32 bytes.

#include <string>

#include "fuzz/fuzz_support.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_login_callback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  static const std::string state = RemoteBytes::encode(std::vector<uint8_t>(32, 0x5a));
  const std::string_view url = fuzz::textOf(data, size);
  const auto code = RemoteLoginCallback::code(url, state);
  if (!code) return 0;
  fuzz::require(url == "tarnwick://commerce/complete?code=" + *code + "&state=" + state,
                "an accepted callback is the one spelling of its code and state");
  const auto bytes = RemoteBytes::decode(*code, 32);
  fuzz::require(bytes.hasValue() && RemoteBytes::encode(*bytes) == *code, "the code is 32 bytes in its one text");
  return 0;
}
