#include "tools/stager/stage_download_url.hpp"

#include <gtest/gtest.h>

#include <QNetworkRequest>

#include "tools/stager/stage_download.hpp"
#include "tools/stager/stage_download_headers.hpp"

namespace tw {
namespace {

constexpr char kHTTPSText[] = "download URL must use HTTPS (literal loopback HTTP is allowed for local testing)";
constexpr char kSourceText[] = "GitHub URL must be github://OWNER/REPO/TAG/ASSET with safe ASCII names";

StagePolicy testPolicy() {
  StagePolicy policy = StagePolicy::generalPolicy();
  policy.githubAPIOrigin = "https://api.test";
  policy.githubDownloadHosts = {"dl1.test", "dl2.test", "dl3.test", "dl4.test"};
  return policy;
}

std::string errorOf(std::string_view text) {
  const auto checked = StageDownloadURL::validate(text);
  return checked ? std::string() : checked.error();
}

TEST(StagePolicyTest, TheBuildsPoliciesKeepTheirLimits) {
  const auto open = StagePolicy::publicPolicy();
  const auto general = StagePolicy::generalPolicy();
  EXPECT_TRUE(open.isPublic);
  EXPECT_FALSE(general.isPublic);
  EXPECT_EQ(open.maximumSize, 26'214'400);
  EXPECT_EQ(general.maximumSize, 2'147'483'648);
  using std::chrono::seconds;
  EXPECT_EQ(open.connectTimeout, seconds(30));
  EXPECT_EQ(open.tlsTimeout, seconds(15));
  EXPECT_EQ(open.headerTimeout, seconds(30));
  EXPECT_EQ(open.exchangeLimit, seconds(300));
  EXPECT_EQ(general.exchangeLimit, seconds(900));
  EXPECT_EQ(open.connectAndTlsTimeout(), seconds(45));
  EXPECT_EQ(open.releaseOrigin, "https://updates.example");
  EXPECT_EQ(general.githubAPIOrigin.rfind("https://", 0), 0u);
}

TEST(StageDownloadURLTest, OnlyHTTPSOrLiteralLoopbackHTTPIsADownloadAddress) {
  for (const char* accepted : {"https://h.test/a", "http://127.0.0.1:8443/a", "http://[::1]/a", "https://h.test/a#",
                               "github://o/r/t/a"}) {
    EXPECT_EQ(errorOf(accepted), "") << accepted;
  }
  const std::pair<std::string, std::string> refused[] = {
      {"http://localhost/a", kHTTPSText},
      {"ftp://h/a", kHTTPSText},
      {"http://127.0.0.2/a", kHTTPSText},
      {"https://u@h/a", "invalid download URL"},
      {"https://h/a#f", "invalid download URL"},
      {"https:///a", "invalid download URL"},
      {"mailto:someone", "invalid download URL"},
      {"", "invalid download URL"},
      {"https://h.test/" + std::string(8'193 - 15, 'a'), "invalid download URL"},
      {"github://o/r/t/a#", "invalid GitHub release URL"},
      {"github://o/r/t", kSourceText},
      {"github://-o/r/t/a", kSourceText},
      {"github://o-/r/t/a", kSourceText},
      {"github://o/../t/a", kSourceText},
      {"github://o/r/t/a?", kSourceText},
      {"github://o:1/r/t/a", kSourceText},
      {"github://" + std::string(40, 'o') + "/r/t/a", kSourceText},
      {"github://o/r/t/a%C3%A9", kSourceText},
      {"github://o/r_/t+1/a.b-c", ""},
  };
  for (const auto& [text, expected] : refused) EXPECT_EQ(errorOf(text), expected) << text;
  EXPECT_EQ(errorOf("https://h.test/" + std::string(8'192 - 15, 'a')), "");
}

TEST(StageDownloadURLTest, APinnedRepositoryNamesOneReleaseAssetOnTheAPI) {
  const auto policy = testPolicy();
  const auto check = [&](std::string_view repository, std::string_view url, std::string_view token = "") {
    const auto checked = StageDownloadURL::checkPinnedRepository(repository, url, token, policy);
    return checked ? std::string() : checked.error();
  };
  EXPECT_EQ(check("o/r", "https://api.test/repos/o/r/releases/assets/12", "ghp_abc"), "");
  EXPECT_EQ(check("o/r", "https://api.test/repos/o/r/releases/assets/18446744073709551615"), "");
  for (const std::string& repository : std::vector<std::string>{"o/r/x", std::string(40, 'o') + "/r", "o-/r", "o", "o/..", "ö/r"}) {
    EXPECT_EQ(check(repository, "https://api.test/repos/" + repository + "/releases/assets/1"),
              "invalid pinned GitHub repository")
        << repository;
  }
  for (const char* asset : {"012", "0", "18446744073709551616", "", "1a", "+1"}) {
    EXPECT_EQ(check("o/r", std::string("https://api.test/repos/o/r/releases/assets/") + asset),
              "stage URL does not match the pinned GitHub release asset")
        << asset;
  }
  EXPECT_EQ(check("o/r", "https://api.test/repos/O/r/releases/assets/1"),
            "stage URL does not match the pinned GitHub release asset");
  EXPECT_EQ(check("o/r", "https://api.test/repos/o/r/releases/assets/1", "has space"), "invalid stage credential");
  EXPECT_EQ(check("o/r", "https://api.test/repos/o/r/releases/assets/1", std::string(8'193, 't')),
            "invalid stage credential");
  EXPECT_EQ(check("o/r", "https://api.test/repos/o/r/releases/assets/1", std::string(8'192, 't')), "");
}

TEST(StageDownloadURLTest, RedirectsFollowTheGeneralRulesInOrder) {
  const auto policy = testPolicy();
  const auto check = [&](const char* target, int made, bool pinned) {
    const auto checked = StageDownload::checkRedirect(QUrl(target), made, pinned, policy);
    return checked ? std::string() : checked.error();
  };
  EXPECT_EQ(check("https://h.test/next", 9, false), "");
  EXPECT_EQ(check("https://h.test/next", 10, false), "too many download redirects");
  EXPECT_EQ(check("http://h.test/", 1, false), kHTTPSText);
  EXPECT_EQ(check("github://o/r/t/a", 1, false), "GitHub source URLs cannot be redirect targets");
  EXPECT_EQ(check("https://dl2.test/asset", 1, true), "");
  EXPECT_EQ(check("https://dl2.test:443/asset", 1, true), "");
  for (const char* outside : {"https://h.test/asset", "https://dl2.test:8443/asset", "http://dl2.test/asset",
                              "https://u@dl2.test/asset"}) {
    EXPECT_EQ(check(outside, 10, true), "GitHub asset redirect is outside allowed download hosts") << outside;
  }
}

TEST(StageDownloadHeadersTest, NoCredentialTravelsAndTheAPIGetsTheAssetTypeAndTheToken) {
  const auto policy = testPolicy();
  QNetworkRequest other(QUrl("https://h.test/a"));
  for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie", "Referer"}) other.setRawHeader(name, "x");
  setDownloadHeaders(other, "token", "application/octet-stream", policy);
  for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie", "Referer"}) {
    EXPECT_FALSE(other.hasRawHeader(name)) << name;
  }
  EXPECT_EQ(other.rawHeader("Accept"), "application/octet-stream");

  QNetworkRequest asset(QUrl("https://API.test:443/repos/o/r/releases/assets/1"));
  setDownloadHeaders(asset, "token", "text/plain", policy);
  EXPECT_EQ(asset.rawHeader("Accept"), "application/octet-stream");
  EXPECT_EQ(asset.rawHeader("Authorization"), "Bearer token");
  QNetworkRequest release(QUrl("https://api.test/repos/o/r/releases/latest"));
  setDownloadHeaders(release, "", "text/plain", policy);
  EXPECT_EQ(release.rawHeader("Accept"), "text/plain");
  EXPECT_FALSE(release.hasRawHeader("Authorization"));
  QNetworkRequest otherPort(QUrl("https://api.test:8443/repos/o/r/releases/assets/1"));
  setDownloadHeaders(otherPort, "token", "text/plain", policy);
  EXPECT_FALSE(otherPort.hasRawHeader("Authorization"));
}

}  // namespace
}  // namespace tw
