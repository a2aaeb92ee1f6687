// Joining is tuned for speed; these desks pin what it answered before any
// tuning, so a faster search that sends a tie elsewhere, or moves a screen
// a point further, shows up here. Each desk comes from a fixed seed; the
// table holds a digest of the frames (or the refusal) it produced.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/component_joining.hpp"
#include "geometry/testing_random_desk.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::RandomDesk;
using testing::randomDesk;

std::string digest(const Expected<std::vector<Screen>, LayoutError>& result) {
  std::string text;
  if (!result) {
    text = result.error().message();
  } else {
    char buffer[128];
    for (const Screen& s : *result) {
      std::snprintf(buffer, sizeof buffer, "%.17g,%.17g,%.17g,%.17g;", s.frame.x, s.frame.y, s.frame.width,
                    s.frame.height);
      text += buffer;
    }
  }
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return hex;
}

// What joining answered for the desks of seeds 1, 2, … before it was tuned.
const char* const kExpected[] = {
    "eeb4a307", "ee3367b4", "fc680bb4", "62359c26", "62359c26", "a4bf0f3b", "586c8743", "3e17899d",
    "62359c26", "4a82dbc9", "554b8166", "1fa38bad", "d30c59b7", "c1d0a5b2", "9bcc86fc", "5d8a3325",
    "29f5be54", "fed293e1", "c1d0a5b2", "62359c26", "463a26ec", "7aaffe1b", "fbb3d27d", "7b0919a7",
    "c1d0a5b2", "c1d0a5b2", "c1d0a5b2", "2d911192", "1d9da768", "02d3207c", "c1d0a5b2", "935880a0",
    "3e0bb599", "720e7acf", "62359c26", "edef0d9b", "2a3639f7", "bfe50456", "bf3a96f0", "6228cf29",
    "3a3d8794", "3ad19684", "77f28e5f", "8ab3ed8e", "c1d0a5b2", "af7488f3", "240a25ba", "759a7fca",
    "62359c26", "62359c26", "79561d73", "c1d0a5b2", "77e28feb", "b807d874", "5b0a65f0", "d389aa04",
    "446ae1ab", "ebca36c1", "62359c26", "df20b12a", "c940ba56", "e29c4648", "dbb3519c", "62359c26",
    "440c9da9", "877db334", "64e63c5f", "f7020c3f", "11b2d4b1", "2b1c75c3", "ae78f0df", "fec0c9b8",
    "d701fbd7", "d31424c0", "c1d0a5b2", "d714dbfd", "23d3abb8", "62359c26", "bdd33893", "c1d0a5b2",
    "b50146d9", "62359c26", "af14f2db", "62359c26", "bfc66cde", "c1d0a5b2", "c1d0a5b2", "c1d0a5b2",
    "c1d0a5b2", "e4fdb1cf", "c1d0a5b2", "c1d0a5b2", "384077c4", "8c07644a", "13e5227b", "c601bf56",
    "d1e3b4d5", "b5cc55e2", "cd5de383", "f12654a0", "cbb130e2", "4059b2b8", "b86ab58f", "a8166c23",
    "2861113b", "9c43a48e", "62359c26", "d396b223", "8e32a322", "f82de18a", "c9b34cc8", "ab6c437f",
    "c1d0a5b2", "6dc6180a", "62c09096", "ca291cf2", "d7cbfe1c", "5b9f4efe", "c1d0a5b2", "62359c26",
    "a0cc20b0", "60c3d961", "ddf845f0", "baeae16f", "3a50e2eb", "1fd8b304", "b6bfbd8c", "f68f83cb",
    "b713490a", "5c51057e", "62359c26", "ee61cfc8", "62359c26", "edd1aad8", "2bafac84", "fa4f4ee8",
    "af3417d5", "62359c26", "c1d0a5b2", "b6867b8c", "ff9de2e8", "6d67bef0", "2ad3f942", "6c0475af",
    "b0d6639d", "62359c26", "62359c26", "a11dd19c", "c1d0a5b2", "0e000ac9", "c1d0a5b2", "1c8f78e7",
    "36087078", "c1d0a5b2", "0c604227", "1030113f", "810f496e", "c1d0a5b2", "31687dea", "740c0169",
    "d6ed094f", "1488d58d", "c1d0a5b2", "e484f00c", "90f8ab08", "f638a66d", "3171aa4f", "9d97162b",
    "519bbd53", "62359c26", "f2fa34b9", "c1d0a5b2", "3953e140", "16f0e2a4", "62359c26", "444d4946",
    "62359c26", "43ebcab8", "c1d0a5b2", "f2d883bf", "62ca550b", "9c74ac9c", "17ecdabd", "864c3098",
    "7139bdd8", "ada4a602", "c1d0a5b2", "62359c26", "e6355ef0", "80299c5e", "91c7cd14", "8042cb31",
    "5021481b", "297c796b", "62359c26", "19bdfe56", "9aa3045f", "cc72431f", "7e844713", "bf657270",
    "da0c1b50", "c1d0a5b2", "c1d0a5b2", "9982888e", "08a082ac", "466ad3a1", "eeccd558", "c1d0a5b2",
    "72fb39ff", "d8a5da8e", "36569bda", "c1d0a5b2", "0e58ec81", "e82c0d7d", "37a1e55f", "c0212a21",
    "0f663199", "62359c26", "c1d0a5b2", "02b1ebfd", "0f797463", "51db1dd1", "c1d0a5b2", "d50cf718",
    "d280007e", "62359c26", "c1d0a5b2", "1607a0bc", "725bb880", "62359c26", "40742a4b", "57e08a89",
    "0546a8e4", "7d49da36", "c1d0a5b2", "00273113", "c1d0a5b2", "8d728bf3", "07238ed1", "62359c26",
    "235fe9a0", "c476f9a3", "859624c8", "62359c26", "9e818f16", "62359c26", "a8598ddb", "396262b3",
    "1b01230e", "62359c26", "51b64ef2", "cd2de3a8", "c5941ca2", "b176e6ab", "b7ba175c", "c1d0a5b2",
    "e9c89d34", "9eaad424", "8ffe836f", "62359c26", "c1d0a5b2", "cb477482", "fa89b5b4", "6b7c95e6",
    "46472743", "76f9f059", "8d77069b", "62359c26", "6b42c3a1", "c1d0a5b2", "69bf4e66", "99bf870e",
    "c1d0a5b2", "31ebcf08", "c93f723f", "30bbb23f", "8086d0d4", "45341723", "eb0466d8", "62359c26",
    "c1d0a5b2", "f4cebb74", "029dd3fe", "8f50042e", "c676bff9", "c1d0a5b2", "3043f72b", "48ed1753",
    "0f0564f5", "26abf580", "ec6c9dce", "c1d0a5b2", "ef88157f", "e83d4484", "03f695ab", "abc7f633",
    "1e3a7177", "bf116bf8", "ec881f64", "4fc94b30",
};

TEST(ComponentJoiningDesksTest, RandomDesksJoinAsBefore) {
  int mismatches = 0;
  for (unsigned n = 0; n < std::size(kExpected); ++n) {
    const RandomDesk desk = randomDesk(n + 1);
    const std::string got = digest(connected(desk.screens, desk.anchor, /*preserveLargeDisplays=*/false));
    const std::string want = kExpected[n];
    if (got != want && ++mismatches <= 20) ADD_FAILURE() << "seed " << n + 1 << ": \"" << got << "\"";
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tw::ApplyLayout
