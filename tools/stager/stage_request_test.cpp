#include "tools/stager/stage_request.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/runtime/processes/unique_fd.hpp"
#include "tools/stager/stage_request_reader.hpp"
#include "tools/stager/stager_command.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using nlohmann::ordered_json;

const std::string kDigest(64, 'a');

StagePolicy testPolicy(bool isPublic) {
  StagePolicy policy = isPublic ? StagePolicy::publicPolicy() : StagePolicy::generalPolicy();
  policy.releaseOrigin = "https://updates.test";
  policy.githubAPIOrigin = "https://api.test";
  return policy;
}

// A request that passes every check, public ones included.
ordered_json validRequest() {
  return {{"schema", 1},
          {"url", "https://updates.test/releases/direct/" + kDigest + "/Quorvane.zip"},
          {"size", 1000},
          {"sha256", kDigest},
          {"sha512", std::string(86, 'A') + "=="},
          {"archive_root", "Tarnwick.app"},
          {"destination", "/tmp/stage/candidate"}};
}

class StageRequestRead : public ::testing::Test {
 protected:
  // `text` as the whole of standard input.
  Expected<StageRequest> read(const std::string& text) {
    const std::string path = folder_.filePath("request").toStdString();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    platform::UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return readStageRequest(StageDeadline::after(platform::Clock::system(), std::chrono::seconds(30)), input.get());
  }
  std::string errorOf(const std::string& text) {
    const auto result = read(text);
    return result ? std::string() : result.error();
  }

  QTemporaryDir folder_;
};

TEST_F(StageRequestRead, TakesOneObjectOfTheFixedKeysUpToTheBound) {
  const auto request = read(validRequest().dump());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->size, 1000);
  EXPECT_EQ(request->destination, "/tmp/stage/candidate");
  EXPECT_EQ(request->archiveRoot, "Tarnwick.app");

  const std::string text = validRequest().dump();
  EXPECT_EQ(errorOf(text + std::string(StageRequest::maximumBytes - text.size(), ' ')), "");
  EXPECT_EQ(errorOf(text + std::string(StageRequest::maximumBytes + 1 - text.size(), ' ')),
            "cannot read bounded stage request");
}

TEST_F(StageRequestRead, RefusesEveryOtherShape) {
  const std::string valid = validRequest().dump();
  const std::string body = valid.substr(1, valid.size() - 2);
  const std::string cases[] = {
      "{" + body + ",\"size\":1000}",                     // a repeated key
      "{" + body + ",\"s\\u0069ze\":1000}",               // repeated once its escape is decoded
      "{" + body + ",\"github_token\":null}",             // null
      "{" + body + ",\"extra\":\"x\"}",                   // an unknown key
      "{" + body + ",\"Schema\":1}",                      // a fixed key in another letter case
      valid + "1",                                        // a second value
      "[" + valid + "]",                                  // an array
      "{" + body + ",\"github_repository\":{\"a\":1}}",   // a value that is no scalar
      "",
  };
  for (const auto& text : cases) EXPECT_EQ(errorOf(text), "invalid stage request") << text;

  auto real = validRequest();
  real["size"] = 1000.0;
  EXPECT_EQ(errorOf(real.dump()), "invalid stage request") << "a size written with a fraction";
  real["size"] = "1000";
  EXPECT_EQ(errorOf(real.dump()), "invalid stage request");

  StageRequest request;
  EXPECT_EQ(strictJSON(valid + " 1", request).error(), "expected exactly one JSON value");
}

TEST(StageRequestReadDeadline, AnOpenSilentInputEndsAtTheDeadline) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  platform::UniqueFd reader(ends[0]), writer(ends[1]);
  const auto began = std::chrono::steady_clock::now();
  const auto result = readStageRequest(StageDeadline::after(platform::Clock::system(), std::chrono::seconds(1)),
                                       reader.get());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "stage request canceled or timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(testing::realTimeLimit(10'000)));
  EXPECT_EQ(StagerCommand::deadline, std::chrono::seconds(300)) << "the command line's limit";
}

// Each case changes one member of the valid request (null removes it).
struct CheckCase {
  std::string key;
  ordered_json value;
  std::string expected;  // "" when the request passes
};

std::string checked(const CheckCase& c, bool isPublic) {
  auto text = validRequest();
  if (c.value.is_null()) text.erase(c.key);
  else text[c.key] = c.value;
  StageRequest request;
  if (!strictJSON(text.dump(), request)) return "(not decoded)";
  const auto policy = testPolicy(isPublic);
  if (auto general = validateStageRequest(request, policy); !general) return general.error();
  if (!isPublic) return "";
  const auto publicChecks = validatePublicStageRequest(request, policy);
  return publicChecks ? "" : publicChecks.error();
}

TEST(StageRequestChecks, EachRuleRefusesWithItsText) {
  const std::string sizeText = "invalid stage schema or package size";
  const std::string digestText = "invalid stage SHA-512 digest";
  const std::string destinationText = "stage destination must be a clean absolute directory path";
  const CheckCase cases[] = {
      {"schema", 2, sizeText},
      {"size", 0, sizeText},
      {"size", 2'147'483'649, sizeText},
      {"size", 2'147'483'648, ""},
      {"sha512", std::string(85, 'A') + "B==", digestText},  // bits past the 64 bytes
      {"sha512", std::string(86, 'A'), digestText},          // no padding
      {"sha512", std::string(84, 'A') + "====", digestText},
      {"sha512", std::string(88, 'A'), digestText},          // 66 bytes
      {"archive_root", "a/b", "invalid stage archive root"},
      {"archive_root", "..", "invalid stage archive root"},
      {"destination", "/a/b/", destinationText},
      {"destination", "/a/./b", destinationText},
      {"destination", "/a/../b", destinationText},
      {"destination", "//a", destinationText},
      {"destination", "b", destinationText},
      {"destination", "/", destinationText},
      {"destination", std::string("/a\0b", 4), destinationText},
      {"url", "http://updates.test/a.zip", "invalid stage download URL"},
      {"url", "github://owner/repo/v1/Quorvane.zip", "invalid stage download URL"},
      {"github_token", "secret", "stage credentials require a pinned GitHub repository"},
      {"github_repository", "owner/repo", "stage URL does not match the pinned GitHub release asset"},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c, false), c.expected) << c.key << " " << c.value.dump();
}

TEST(StageRequestChecks, ThePublicPolicyHoldsTheImmutableReleaseForm) {
  const std::string upper = "https://updates.test/releases/direct/" + std::string(64, 'A') + "/Quorvane.zip";
  const std::string wrongFile = "https://updates.test/releases/direct/" + kDigest + "/Other.zip";
  const std::string elsewhere = "https://other.test/releases/direct/" + kDigest + "/Quorvane.zip";
  const CheckCase cases[] = {
      {"size", 26'214'400, ""},
      {"size", 26'214'401, "invalid public stage bounds"},
      {"archive_root", "Other.app", "invalid public stage bounds"},
      {"url", upper, "public SHA-256 path mismatch"},
      {"url", wrongFile, "invalid public immutable URL"},
      {"url", elsewhere, "invalid public immutable URL"},
      {"sha256", std::string(64, 'b'), "public SHA-256 path mismatch"},
      {"sha256", nullptr, "public SHA-256 path mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c, true), c.expected) << c.key << " " << c.value.dump();

  // Upper-case digits in both places still fail, on the digits themselves.
  auto text = validRequest();
  text["url"] = upper;
  text["sha256"] = std::string(64, 'A');
  StageRequest request;
  ASSERT_TRUE(strictJSON(text.dump(), request));
  EXPECT_EQ(validatePublicStageRequest(request, testPolicy(true)).error(), "invalid public digest path");
}

}  // namespace
}  // namespace tw
