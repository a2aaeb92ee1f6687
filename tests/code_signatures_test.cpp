#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/hexadecimal.hpp"
#include "platform/mac/security/code_signing.hpp"
#include "platform/runtime/crypto/sha1.hpp"
#include "platform/sim/security/bundle_signing.hpp"
#include "platform/sim/security/code_signature_file.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using platform::SigningFailure;
using testing::ReleaseBundle;
using testing::releaseRoles;

const testing::ReleaseRole& mainRole() { return releaseRoles().back(); }
const testing::ReleaseRole& helperRole() { return releaseRoles().front(); }

std::string requirementFor(const std::string& identifier) {
  return "anchor apple generic and identifier \"" + identifier +
         "\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate "
         "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* "
         "exists */ and certificate leaf[subject.OU] = K7W2P9X4QZ)";
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CodeSignaturesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  std::string home() const { return mac_.home(); }
  platform::sim::SimCodeSigning signing() const { return platform::sim::SimCodeSigning(platform::sim::SimHome(home())); }

  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.push_back("--home");
    words.push_back(home());
    return platform::sim::runCommand(words);
  }

  testing::ProgramRun tool(const std::string& macPath, const QStringList& args) const {
    return testing::runMacTool(home(), macPath, args);
  }
  testing::ProgramRun verify(const std::string& path) const {
    return tool("/usr/bin/codesign", {"--verify", "--deep", "--strict", QString::fromStdString(path)});
  }
  testing::ProgramRun designated(const std::string& path) const {
    return tool("/usr/bin/codesign", {"-dr", "-", QString::fromStdString(path)});
  }

  std::vector<uint8_t> anchorKey(const std::string& name) const {
    for (const auto& anchor : platform::sim::trustAnchors(platform::sim::SimHome(home()))) {
      if (anchor.anchor.name == name) return anchor.publicKey;
    }
    return {};
  }

  testing::SimulatedMac mac_;
  QTemporaryDir folder_;
};

TEST_F(CodeSignaturesTest, ABundleSignedByATestAnchorIsValidAndReadsBack) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_TRUE(bundle.sign(home(), {"--anchor", "test-maker"}));
  const std::string main = bundle.path().string();

  const auto verified = verify(main);
  EXPECT_EQ(verified.exit, 0) << verified.err;
  EXPECT_EQ(verified.out + verified.err, "");
  auto signing = this->signing();
  const auto anchor = signing.check(main, {true});
  ASSERT_TRUE(anchor) << anchor.error().detail;
  EXPECT_EQ(*anchor, (platform::SigningAnchor{"test-maker", true, true, "K7W2P9X4QZ"}));

  const auto shown = designated(main);
  EXPECT_EQ(shown.exit, 0);
  EXPECT_EQ(shown.out, "designated => " + requirementFor("com.vesk.Quorvane") + "\n");
  EXPECT_EQ(shown.err, "Executable=" + main + "/Contents/MacOS/Tarnwick\n");

  const auto info = signing.staticInfo(main);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->identifier, "com.vesk.Quorvane");
  EXPECT_EQ(info->team, "K7W2P9X4QZ");
  const auto key = anchorKey("test-maker");
  ASSERT_EQ(key.size(), 32u);
  {
    platform::crypto::Ed25519PublicBytes raw{};
    std::copy(key.begin(), key.end(), raw.begin());
    const std::string leaf = platform::sim::leafCertificateFor(raw, "K7W2P9X4QZ");
    EXPECT_EQ(std::string(info->leafCertificate.begin(), info->leafCertificate.end()), leaf);
  }
  EXPECT_EQ(info->entitlements, platform::PropertyListValue::object());
  EXPECT_EQ(info->architectures, std::vector<std::string>{"arm64"});
  EXPECT_FALSE(info->stapled);
  // The main executable is signed by its bundle's signature.
  EXPECT_EQ(signing.staticInfo(bundle.executable(mainRole()))->identifier, "com.vesk.Quorvane");
  EXPECT_TRUE(signing.check(bundle.executable(mainRole()), {false}));
}

// Each change of the signed files breaks the signature, for the persona and
// the in-process check alike; a broken nested bundle only for a deep check.
TEST_F(CodeSignaturesTest, EveryChangeOfTheCodeBreaksTheSignature) {
  struct Row {
    const char* name;
    std::function<void(const ReleaseBundle&)> change;
    bool deepOnly = false;
  };
  const auto tamper = [this](const std::string& path) { ASSERT_EQ(sim({"bundle", "tamper", path}).exit, 0); };
  const std::vector<Row> rows = {
      {"tamper the bundle", [&](const ReleaseBundle& b) { tamper(b.path().string()); }},
      {"tamper the information dictionary",
       [&](const ReleaseBundle& b) { tamper((b.path() / "Contents/Info.plist").string()); }},
      {"tamper a nested bundle's file", [&](const ReleaseBundle& b) { tamper(b.executable(helperRole())); }},
      {"add a file", [](const ReleaseBundle& b) { std::ofstream(b.path() / "Contents/Resources/extra.txt") << "x"; }},
      {"add a file at the top",
       [](const ReleaseBundle& b) { std::ofstream(b.path() / "added") << ""; }},
      {"add a folder", [](const ReleaseBundle& b) { fs::create_directory(b.path() / "Contents/Extra"); }},
      {"make a file executable",
       [](const ReleaseBundle& b) { ASSERT_EQ(::chmod((b.path() / "Contents/Info.plist").c_str(), 0755), 0); }},
      {"change a link's text",
       [](const ReleaseBundle& b) {
         const auto link = b.path() / "Contents/Helpers/Tarnwick Helper";
         fs::remove(link);
         fs::create_symlink("./Tarnwick Helper.app/Contents/MacOS/Tarnwick Helper", link);
       }},
      {"replace a file by a link",
       [](const ReleaseBundle& b) {
         const auto file = b.path() / "Contents/Resources/en.lproj/Interface.strings";
         const std::string text = contentsOf(file);
         fs::remove(file);
         std::ofstream(b.path() / "Interface.strings") << text;
         fs::create_symlink("../../../Interface.strings", file);
       }},
      {"overwrite the signature file",
       [](const ReleaseBundle& b) {
         std::ofstream(b.path() / "Contents/_CodeSignature/sim-signature.json", std::ios::trunc) << "{}";
       }},
      {"garble the signature file",
       [](const ReleaseBundle& b) {
         std::ofstream(b.path() / "Contents/_CodeSignature/sim-signature.json", std::ios::app) << "x";
       }},
      {"set stapled by hand",
       [](const ReleaseBundle& b) {
         const auto file = b.path() / "Contents/_CodeSignature/sim-signature.json";
         std::string text = contentsOf(file);
         const auto at = text.find("\"stapled\":false");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 15, "\"stapled\":true ");
         std::ofstream(file, std::ios::trunc) << text;
       }},
      {"break a nested bundle, then sign the outer one again",
       [&](const ReleaseBundle& b) {
         tamper(b.executable(helperRole()));
         ASSERT_TRUE(b.signRole(home(), mainRole(), {"--anchor", "test-maker"}));
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir folder;
    const ReleaseBundle bundle(folder.path().toStdString());
    ASSERT_TRUE(bundle.sign(home(), {"--anchor", "test-maker"}));
    row.change(bundle);
    const std::string main = bundle.path().string();
    const auto verified = verify(main);
    EXPECT_EQ(verified.exit, 1);
    EXPECT_EQ(verified.err, main + ": invalid signature\n");
    auto signing = this->signing();
    const auto deep = signing.check(main, {true});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().failure, SigningFailure::invalid);
    EXPECT_EQ(bool(signing.check(main, {false})), row.deepOnly);
  }
}

TEST_F(CodeSignaturesTest, AKeyNoAnchorHoldsSignsButIsNeverValid) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_TRUE(bundle.sign(home(), {"--untrusted-key", "other"}));
  const std::string main = bundle.path().string();
  EXPECT_EQ(verify(main).exit, 1);
  const auto checked = signing().check(main, {false});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().failure, SigningFailure::invalid);
  const auto shown = designated(main);
  EXPECT_EQ(shown.exit, 0);
  EXPECT_EQ(shown.out, "designated => " + requirementFor("com.vesk.Quorvane") + "\n");
  // The untrusted key was never made an anchor.
  EXPECT_TRUE(platform::sim::trustAnchors(platform::sim::SimHome(home())).empty());
}

TEST_F(CodeSignaturesTest, TwoAnchorsGiveTwoLeafCertificates) {
  QTemporaryDir second;
  const ReleaseBundle first(folder_.path().toStdString());
  const ReleaseBundle other(second.path().toStdString());
  ASSERT_TRUE(first.signRole(home(), mainRole(), {"--anchor", "test-maker"}));
  ASSERT_TRUE(other.signRole(home(), mainRole(), {"--anchor", "second-maker"}));
  auto signing = this->signing();
  const auto a = signing.staticInfo(first.path().string());
  const auto b = signing.staticInfo(other.path().string());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->identifier, b->identifier);
  EXPECT_EQ(a->team, b->team);
  EXPECT_NE(a->leafCertificate, b->leafCertificate);
  EXPECT_NE(platform::crypto::sha1(std::string(a->leafCertificate.begin(), a->leafCertificate.end())),
            platform::crypto::sha1(std::string(b->leafCertificate.begin(), b->leafCertificate.end())));
}

TEST_F(CodeSignaturesTest, WhichSignatureAPathHas) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  const fs::path main = bundle.path();
  fs::copy_file("/usr/bin/true", main / "Contents/Resources/tool");
  fs::copy_file("/usr/bin/true", main / "Contents/Resources/tool2");
  fs::create_symlink("/usr/bin/true", main / "Contents/Resources/outside");
  fs::create_symlink("../../../..", main / "Contents/Resources/up");
  ASSERT_TRUE(bundle.signRole(home(), helperRole(), {"--anchor", "test-maker"}));
  ASSERT_TRUE(bundle.signRole(home(), mainRole(), {"--anchor", "test-maker", "--nested", "Contents/Resources/tool",
                                                 "--nested", "Contents/Resources/tool2=com.vesk.Quorvane.tool"}));

  // Through the link into the nested bundle: the helper's own requirement.
  const auto helper = designated((main / "Contents/Helpers/Tarnwick Helper").string());
  EXPECT_EQ(helper.exit, 0);
  EXPECT_EQ(helper.out, "designated => " + requirementFor("com.vesk.Quorvane.helper") + "\n");
  EXPECT_EQ(helper.err, "Executable=" + bundle.executable(helperRole()) + "\n");
  // A bare executable that the bundle names.
  const auto tool = designated((main / "Contents/Resources/tool").string());
  EXPECT_EQ(tool.exit, 0);
  EXPECT_EQ(tool.out, "designated => " + requirementFor("com.vesk.Quorvane") + "\n");
  EXPECT_TRUE(signing().check((main / "Contents/Resources/tool").string(), {false}));
  // One with an identifier of its own.
  EXPECT_EQ(designated((main / "Contents/Resources/tool2").string()).out,
            "designated => " + requirementFor("com.vesk.Quorvane.tool") + "\n");

  for (const fs::path& unsigned_ : {main / "Contents/Resources/en.lproj/Interface.strings",
                                  main / "Contents/Resources/outside", main / "Contents/Resources/up/x",
                                  fs::path(folder_.path().toStdString()), fs::path("/usr/bin/true")}) {
    SCOPED_TRACE(unsigned_.string());
    const auto shown = designated(unsigned_.string());
    EXPECT_EQ(shown.exit, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, unsigned_.string() + ": code object is not signed at all\n");
    const auto info = signing().staticInfo(unsigned_.string());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().failure, SigningFailure::noSignature);
    EXPECT_EQ(verify(unsigned_.string()).exit, 1);
  }
}

TEST_F(CodeSignaturesTest, RemovingTheAnchorInvalidatesItsSignaturesAndKeysStayPrivate) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_TRUE(bundle.sign(home(), {"--anchor", "test-maker"}));
  const auto signed_ = sim({"bundle", "sign", bundle.path().string(), "--identifier", "com.vesk.Quorvane", "--anchor",
                           "test-maker", "--json"});
  ASSERT_EQ(signed_.exit, 0) << signed_.err;
  ASSERT_EQ(verify(bundle.path().string()).exit, 0);

  const platform::sim::SimHome simHome(home());
  struct stat st {};
  ASSERT_EQ(::stat(simHome.path("signing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(simHome.path("signing/test-maker.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string key = contentsOf(simHome.path("signing/test-maker.key"));
  ASSERT_EQ(key.size(), 32u);
  const std::string base64 = QByteArray::fromStdString(key).toBase64().toStdString();
  const std::string hex = Hexadecimal::encode(key);
  const auto shown = sim({"show"});
  for (const std::string& output :
       {signed_.out, signed_.err, shown.out, contentsOf(simHome.path("calls.jsonl")), contentsOf(simHome.path("trust.json")),
        contentsOf(bundle.path() / "Contents/_CodeSignature/sim-signature.json")}) {
    EXPECT_EQ(output.find(base64), std::string::npos);
    EXPECT_EQ(output.find(hex), std::string::npos);
  }

  ASSERT_EQ(sim({"bundle", "trust", "test-maker", "remove"}).exit, 0);
  EXPECT_EQ(verify(bundle.path().string()).exit, 1);
  EXPECT_EQ(signing().check(bundle.path().string(), {false}).error().failure, SigningFailure::invalid);
  // Signing again with the key does not trust it again.
  ASSERT_TRUE(bundle.signRole(home(), mainRole(), {"--anchor", "test-maker"}));
  EXPECT_EQ(verify(bundle.path().string()).exit, 1);
}

TEST_F(CodeSignaturesTest, FaultsOfThePersonaAndTheCalls) {
  const ReleaseBundle bundle(folder_.path().toStdString());
  ASSERT_TRUE(bundle.sign(home(), {"--anchor", "test-maker"}));
  const std::string main = bundle.path().string();

  ASSERT_EQ(sim({"fault", "add", "program:codesign", "--stdout-base64", "/w==", "--exit", "0", "--count", "1"}).exit, 0);
  const auto faulted = designated(main);
  EXPECT_EQ(faulted.exit, 0);
  EXPECT_EQ(faulted.out, std::string("\xff"));

  ASSERT_EQ(sim({"fault", "add", "api:codeSigning.check", "--status", "-67050", "--count", "1"}).exit, 0);
  const auto checked = signing().check(main, {true});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().failure, SigningFailure::invalid);
  EXPECT_TRUE(signing().check(main, {true}));

  ASSERT_EQ(sim({"fault", "add", "program:codesign", "--hang", "--count", "1"}).exit, 0);
  EXPECT_TRUE(testing::hangsUntilSignalled(home(), "/usr/bin/codesign", {"--verify", QString::fromStdString(main)},
                                           "codesign"));
  EXPECT_NE(contentsOf(platform::sim::SimHome(home()).path("calls.jsonl")).find("\"signal\":15"), std::string::npos);
}

}  // namespace
}  // namespace tw
