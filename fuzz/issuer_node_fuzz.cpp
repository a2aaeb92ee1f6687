// The issuer node's readers of the lines its parent sends: the strict object
// and integer readers and the request line. Besides refusing without
// crashing, an accepted request's transcript must read back as the very
// values the line gave, since those bytes are what the controller signed.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "remote/automation/remote_issuer_node_json.hpp"
#include "remote/automation/remote_issuer_node_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  using namespace tw::RemoteIssuerNodeChannel;
  const std::string_view line = fuzz::textOf(data, size);
  const auto object = JSON::object(line);
  if (!object) return 0;
  fuzz::require(size <= largestMessage, "no line past the limit is read");
  for (const auto& [key, value] : *object) {
    const auto integer = JSON::integer(line, key);
    if (integer) fuzz::require(value.is_number_unsigned() && value.get<int64_t>() == *integer,
                               "a bare integer reads as the number the parser saw");
  }
  const std::string client = object->contains("clientNonce") && object->at("clientNonce").is_string()
                                 ? object->at("clientNonce").get<std::string>()
                                 : std::string();
  const std::string issuer = object->contains("issuerNonce") && object->at("issuerNonce").is_string()
                                 ? object->at("issuerNonce").get<std::string>()
                                 : std::string();
  const auto request = Request::init(line, client, issuer, 1'700'000'000);
  if (!request) return 0;
  const auto bytes = request->transcript();
  const auto transcript = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  fuzz::require(transcript.is_array() && transcript.size() == 10, "the transcript is the ten-element array");
  fuzz::require(transcript[2] == object->at("origin") && transcript[5] == object->at("caps"),
                "the transcript holds the values as received");
  return 0;
}
