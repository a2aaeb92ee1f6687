// The demo's release service: the tests' relay serving the release origin on
// loopback, publishing builds made from this build as the maker makes them.
//
//   tw_release_service HOME FOLDER
//       Signs the installation of the simulated Mac of HOME as the maker
//       (each role with its entitlements) and has it notarized, as a
//       release is, then names the relay as the Mac's HTTPS proxy. Each
//       line read publishes one release, built in FOLDER from the build's
//       installation with the version and the build number raised, signed
//       with the maker's test key and notarized:
//         "offer"    the release as it was signed;
//         "changed"  one whose archive holds a file changed after signing.
//       Each is offered to two looks: the person's check and the one the
//       update takes before it downloads. Prints "published <version> (<build>)[ changed]" for each. Exits 0
//       once its input ends, 1 with "failed <what>".

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/digest_stream.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/sim/cli/commands.hpp"
#include "tests/release_bundle.hpp"
#include "tests/stage_release_request.hpp"
#include "tests/test_relay.hpp"
#include "tools/stager/testing_zip_archives.hpp"
#include "update/client/public_update_release.hpp"
#include "update/public_update_installation.hpp"
#include "update/public_update_verification.hpp"

namespace {

namespace fs = std::filesystem;
using tw::testing::ReleaseBundle;
using tw::testing::TestRelay;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int fail(const std::string& what) {
  say("failed " + what);
  return 1;
}

std::string infoText(const fs::path& bundle, const std::string& key) {
  const auto info = tw::platform::decodePropertyList(tw::testing::fileContents(bundle / "Contents/Info.plist"));
  return info && info->contains(key) && (*info)[key].is_string() ? (*info)[key].get<std::string>() : std::string();
}

// "0.1.0" raised by `steps` in its last part.
std::string raised(const std::string& version, int steps) {
  const auto dot = version.rfind('.');
  return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + steps);
}

// The release document that offers `archive` as `version` (`build`).
std::string releaseDocument(const std::string& archive, const std::string& version, int build,
                            const std::string& minimumSystem) {
  auto sha512 = tw::platform::crypto::DigestStream::sha512().value();
  (void)sha512.update({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  const std::string sha256 = tw::Hexadecimal::encode(tw::platform::crypto::sha256(std::string_view(archive)));
  const nlohmann::ordered_json document = {
      {"schema", 1},
      {"release",
       {{"version", version},
        {"build", build},
        {"architecture", "arm64"},
        {"minimumSystemVersion", minimumSystem},
        {"size", archive.size()},
        {"url", tw::PublicUpdateRelease::origin() + "/releases/direct/" + sha256 + "/Quorvane.zip"},
        {"sha256", sha256},
        {"sha512", tw::Hexadecimal::encode(sha512.finish().value())}}}};
  return document.dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tw_release_service HOME FOLDER\n");
    return 2;
  }
  QCoreApplication application(argc, argv);
  const std::string home = argv[1];
  const fs::path folder = argv[2];
  const auto sim = [&](std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home, "--quiet"});
    return tw::platform::sim::runCommand(words).exit == 0;
  };

  const ReleaseBundle installed = ReleaseBundle::existing(tw::PublicUpdateInstallation::target());
  if (!installed.signAsMaker(home, folder) || !sim({"bundle", "notarize", installed.path().string()})) {
    return fail("the installation could not be signed as the maker");
  }
  const std::string version = infoText(installed.path(), "CFBundleShortVersionString");
  const int build = std::stoi(infoText(installed.path(), "CFBundleVersion"));
  const std::string minimumSystem = infoText(installed.path(), "LSMinimumSystemVersion");

  TestRelay service(TestRelay::Certificate::trusted, {tw::testing::releaseHost()});
  if (!service.routeMac(home)) return fail("the Mac did not take the release service as its proxy");

  int releases = 0;
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "offer" && line != "changed") return fail("no release \"" + line + "\"");
    ++releases;
    const std::string number = std::to_string(build + releases);
    const fs::path place = folder / number;
    fs::create_directories(place / "signing");
    ReleaseBundle release(place, number);
    release.setReleaseVersions(raised(version, releases), minimumSystem);
    if (!release.signAsMaker(home, place / "signing") || !sim({"bundle", "notarize", release.path().string()})) {
      return fail("build " + number + " could not be signed and notarized");
    }
    auto entries = tw::testing::zipTree(release.path(), "Tarnwick.app");
    if (line == "changed") {
      for (auto& entry : entries) {
        if (entry.name == "Tarnwick.app/Contents/Resources/PublicUpdates.json") entry.data += " ";
      }
    }
    const fs::path zip = place / "Tarnwick.zip";
    tw::testing::writeZip(zip.string(), entries);
    const std::string archive = tw::testing::fileContents(zip);
    const std::string sha256 = tw::Hexadecimal::encode(tw::platform::crypto::sha256(std::string_view(archive)));
    // Once for the person's check, once more for the look the update takes
    // again before it downloads.
    const std::string document = releaseDocument(archive, raised(version, releases), build + releases, minimumSystem);
    for (int look = 0; look < 2; ++look) {
      service.script(tw::testing::releaseHost(), "/v1/updates", TestRelay::json(200, document));
    }
    service.script(tw::testing::releaseHost(), "/releases/direct/" + sha256 + "/Quorvane.zip",
                   TestRelay::Reply{200, {{"Content-Type", "application/zip"}}, archive});
    say("published " + raised(version, releases) + " (" + number + ")" + (line == "changed" ? " changed" : ""));
  }
  return 0;
}
