// The tests' automation endpoint as a program of its own, for the demo,
// which has no test to hold it.
//
//   tw_automation_endpoint_host HOME ANSWERS
//       Writes the endpoint's credential under HOME and answers each call of
//       a tool named in the JSON object in the file ANSWERS with that tool's
//       value as the result (any other tool: "unavailable"). Prints
//       "listening <socket folder>" once it listens, or "failed <message>"
//       and exits 1. Once its standard input ends it prints each request it
//       received, one a line ("<tool> <arguments as JSON>"), removes its
//       socket folder and exits 0.

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/automation_endpoint.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tw_automation_endpoint_host HOME ANSWERS\n");
    return 2;
  }
  std::ifstream file(argv[2]);
  const auto answers =
      nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(file), {}), nullptr, /*allow_exceptions=*/false);
  if (!answers.is_object()) {
    say("failed the answers are no JSON object");
    return 1;
  }
  std::unique_ptr<tw::testing::AutomationEndpoint> endpoint;
  try {
    endpoint = std::make_unique<tw::testing::AutomationEndpoint>(argv[1]);
  } catch (const std::exception& error) {
    say(std::string("failed ") + error.what());
    return 1;
  }
  for (const auto& [tool, result] : answers.items()) endpoint->script(tool, endpoint->result(result));
  say("listening " + endpoint->socketFolder());

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  for (const auto& request : endpoint->requests()) {
    say(request.value("name", "") + " " + request.value("args", nlohmann::json::object()).dump());
  }
  return 0;
}
