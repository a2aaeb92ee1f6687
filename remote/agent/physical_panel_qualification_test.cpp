#include "remote/agent/physical_panel_qualification.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "remote/agent/testing_physical_panel_desk.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
namespace provider = RemotePhysicalPanelProvider;
using namespace std::chrono_literals;

const PhysicalPanelError kInvalid(PhysicalPanelFailure::invalidRequest());
const PhysicalPanelError kCancelled(PhysicalPanelFailure::cancelled());

using PanelDesk = testing::PhysicalPanelDeskTest;

TEST_F(PanelDesk, AProfileOfThisDeskIsValidAndAnyChangeOfItIsRefused) {
  ASSERT_TRUE(provider::validateProfile(profile(), environment()));

  struct Row {
    const char* name;
    std::function<void(provider::LocalProfile&)> change;
  };
  const std::string other = "E5555555-5555-4555-8555-555555555555";
  const std::vector<Row> rows = {
      {"switched off", [](auto& p) { p.enabled = false; }},
      {"another user", [](auto& p) { p.userID += 1; }},
      {"a revision that is no UUID", [](auto& p) { p.revision = "x"; }},
      {"a work display that is no UUID", [](auto& p) { p.workDisplayUUID = "work"; }},
      {"a host of 42 characters", [](auto& p) { p.hostID = std::string(42, 'h'); }},
      {"no host", [](auto& p) { p.hostID.reset(); }},
      {"another Mac", [&](auto& p) { p.machineID = other; }},
      {"no Mac", [](auto& p) { p.machineID.reset(); }},
      {"another system build", [](auto& p) { p.osBuild = "24C101"; }},
      {"no system build", [](auto& p) { p.osBuild.reset(); }},
      {"no panel", [](auto& p) { p.panels.clear(); }},
      {"nine panels", [](auto& p) { p.panels.resize(9, p.panels[0]); }},
      {"a panel twice", [](auto& p) { p.panels[1] = p.panels[0]; }},
      {"a panel that is the work display", [](auto& p) { p.workDisplayUUID = p.panels[1].uuid; }},
      {"a panel left on", [](auto& p) { p.panels[1].mode = PhysicalPanelPower::on; }},
      {"a panel that is no UUID", [](auto& p) { p.panels[1].uuid = "B"; }},
      {"no identities", [](auto& p) { p.panelIdentities.reset(); }},
      {"an identity missing", [](auto& p) { p.panelIdentities->erase(kPanelB); }},
      {"an identity too many", [&](auto& p) { (*p.panelIdentities)[other] = "1:2:3"; }},
      {"a wrong identity", [](auto& p) { (*p.panelIdentities)[kPanelB] = "4268:41137:2223"; }},
      {"a panel that is not online", [&](auto& p) {
         p.panels[1].uuid = other;
         p.panelIdentities->erase(kPanelB);
         (*p.panelIdentities)[other] = "4268:41137:2222";
       }},
  };
  for (const Row& row : rows) {
    auto changed = profile();
    row.change(changed);
    const auto valid = provider::validateProfile(changed, environment());
    ASSERT_FALSE(valid) << row.name;
    EXPECT_EQ(valid.error(), kInvalid) << row.name;
  }

  // The Mac and its system build as the Mac reports them: none is no match.
  ASSERT_EQ(command({"mac", "set", "os-build", "none"}).exit, 0);
  EXPECT_FALSE(provider::validateProfile(profile(), environment())) << "a Mac without a build";
  ASSERT_EQ(command({"mac", "set", "platform-uuid", "none"}).exit, 0);
  EXPECT_FALSE(provider::validateProfile(profile(), environment())) << "a Mac without a platform UUID";
}

TEST_F(PanelDesk, TheOnlineDisplaysBesideTheWorkDisplayMustBeExactlyThePanels) {
  // The work display itself may be online.
  addMonitor(kWork, 3333);
  EXPECT_TRUE(provider::validateProfile(profile(), environment()));

  // One display more, then gone again.
  const std::string extra = "E5555555-5555-4555-8555-555555555555";
  struct Row {
    const char* name;
    std::vector<std::string> add;
    bool withoutUUID = false;
  };
  const std::vector<Row> rows = {
      {"a built-in display online", {"display", "add", "--builtin", "--uuid", extra}},
      {"a third monitor that is no panel", {"display", "add", "--external", "--uuid", extra, "--serial", "5555"}},
      {"a display without a UUID", {"display", "add", "--external", "--uuid", extra, "--serial", "6666"}, true},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(command(row.add).exit, 0) << row.name;
    const uint32_t number = numberOf(extra);
    if (row.withoutUUID) {
      ASSERT_EQ(command({"display", "set", extra, "uuid", "none"}).exit, 0);
    }
    const auto valid = provider::validateProfile(profile(), environment());
    ASSERT_FALSE(valid) << row.name;
    EXPECT_EQ(valid.error(), kInvalid) << row.name;
    ASSERT_EQ(command({"display", "remove", std::to_string(number)}).exit, 0) << row.name;
    ASSERT_TRUE(provider::validateProfile(profile(), environment())) << row.name;
  }
}

TEST_F(PanelDesk, APanelWithoutASerialNumberIsNeverValid) {
  ASSERT_EQ(command({"display", "remove", kPanelB}).exit, 0);
  addMonitor(kPanelB, 0);
  const auto valid = provider::validateProfile(profile(), environment());  // identities of this desk
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), kInvalid);
}

TEST_F(PanelDesk, ThePanelIdentityIsVendorProductAndSerialWithTheVendorMaskedTo15Bits) {
  const std::string uuid = "F6666666-6666-4666-8666-666666666666";
  addMonitor(uuid, 1280068684, {"--vendor", std::to_string(0x90AC), "--model", "41156"});
  EXPECT_EQ(provider::identity(numberOf(uuid), displays_), "4268:41156:1280068684");
  EXPECT_EQ(provider::identity(999, displays_), "0:0:0") << "a display that is gone";
}

TEST_F(PanelDesk, ThePrivateDataReadGivesOnlyAnOwnerPrivateRegularFileInItsSize) {
  const fs::path file = directory_ / "data";
  const auto read = [&] { return provider::privateData(file, provider::maximumFileSize); };
  writeState("data", std::string(16'384, 'x'));
  ASSERT_TRUE(read());
  EXPECT_EQ(read()->size(), 16'384u);

  struct Row {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Row> rows = {
      {"16,385 bytes", [&] { writeState("data", std::string(16'385, 'x')); }},
      {"empty", [&] { writeState("data", ""); }},
      {"mode 0640",
       [&] {
         writeState("data", "{}");
         ::chmod(file.c_str(), 0640);
       }},
      {"a symbolic link",
       [&] {
         writeState("target", "{}");
         fs::create_symlink(directory_ / "target", file);
       }},
      {"a second hard link",
       [&] {
         writeState("data", "{}");
         fs::create_hard_link(file, directory_ / "second");
       }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"nothing", [] {}},
  };
  for (const Row& row : rows) {
    for (const char* name : {"data", "target", "second"}) fs::remove(directory_ / name);
    row.make();
    const auto got = read();
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error(), kCancelled) << row.name;
  }

  if (::geteuid() != 0) GTEST_SKIP() << "another owner needs root";
  fs::remove(file);
  writeState("data", "{}");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(read()) << "owned by another user";
}

TEST_F(PanelDesk, TheStoredProfileIsReadDecodedAndValidated) {
  EXPECT_EQ(provider::readLocalProfile(environment()).error(), kCancelled) << "no profile";

  writeProfile(profile());
  const auto read = provider::readLocalProfile(environment());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, profile());

  auto off = profile();
  off.enabled = false;
  writeProfile(off);
  EXPECT_EQ(provider::readLocalProfile(environment()).error(), kInvalid);

  // A document that is no profile fails as the reader says; unknown keys are
  // ignored.
  auto extra = profile().toJson();
  extra["later"] = true;
  writeState(std::string(provider::localProfileFileName), extra.dump());
  EXPECT_TRUE(provider::readLocalProfile(environment()));
  for (const std::string& document : {std::string(R"({"revision":"x","revision":"y"})"), std::string("{]"),
                                      std::string(R"({"revision":"D4444444-4444-4444-8444-444444444444"})")}) {
    writeState(std::string(provider::localProfileFileName), document);
    const auto refused = provider::readLocalProfile(environment());
    ASSERT_FALSE(refused) << document;
    EXPECT_TRUE(refused.error().remote()) << document << ": " << refused.error();
  }
}

TEST_F(PanelDesk, AReadOnlyRequestNeedsNoProfileAndAnyOtherMustMatchItExactly) {
  auto readOnly = request();
  readOnly.readOnly = true;
  EXPECT_TRUE(provider::requireLocalProfile(readOnly, environment()));
  EXPECT_EQ(provider::requireLocalProfile(request(), environment()).error(), kCancelled) << "no profile on disk";

  writeProfile(profile());
  EXPECT_TRUE(provider::requireLocalProfile(request(), environment()));
  struct Row {
    const char* name;
    std::function<void(PhysicalPanelRequest&)> change;
  };
  const std::vector<Row> rows = {
      {"another revision", [](auto& r) { r.profileRevision = "E5555555-5555-4555-8555-555555555555"; }},
      {"another user", [](auto& r) { r.userID += 1; }},
      {"another work display", [](auto& r) { r.workDisplayUUID = kPanelA; }},
      {"one panel fewer", [](auto& r) { r.panels.pop_back(); }},
      {"another mode", [](auto& r) { r.panels[0].mode = PhysicalPanelPower::softOff; }},
      {"the panels in another order", [](auto& r) { std::swap(r.panels[0], r.panels[1]); }},
      {"qualified in another order", [](auto& r) { std::swap(r.locallyQualified[0], r.locallyQualified[1]); }},
      {"qualified one more", [](auto& r) { r.locallyQualified.push_back(r.locallyQualified[0]); }},
  };
  for (const Row& row : rows) {
    auto changed = request();
    row.change(changed);
    const auto required = provider::requireLocalProfile(changed, environment());
    ASSERT_FALSE(required) << row.name;
    EXPECT_EQ(required.error(), kInvalid) << row.name;
  }
}

TEST_F(PanelDesk, AQualificationMustBeRecentBoundToTheRequestAndItsConsole) {
  // Without a consent lock even a sound qualification is refused; the cases
  // below fail before the lock is looked at.
  writeQualification(qualification());
  auto asked = request();
  asked.qualification = true;
  EXPECT_EQ(provider::qualificationProfile(asked, environment()).error(), kCancelled);
  EXPECT_FALSE(fs::exists(directory_ / "remote-local-consent.lock")) << "the probe creates no lock file";

  struct Row {
    const char* name;
    std::function<void(provider::Qualification&, PhysicalPanelRequest&, RemoteConsoleScope&)> change;
  };
  const std::vector<Row> rows = {
      {"61 s ahead", [](auto& q, auto&, auto&) { q.expiresAt = kNow + 61; }},
      {"ended now", [](auto& q, auto&, auto&) { q.expiresAt = kNow; }},
      {"ended before", [](auto& q, auto&, auto&) { q.expiresAt = kNow - 1; }},
      {"the request ends later", [](auto& q, auto& r, auto&) { r.expiresAt = q.expiresAt + 0.5; }},
      {"another session", [](auto& q, auto&, auto&) { q.sessionID = "other"; }},
      {"another epoch", [](auto& q, auto&, auto&) { q.epoch = "AAAAAQ.100008"; }},
      {"another audit session", [](auto& q, auto&, auto&) { q.auditID += 1; }},
      {"the console locked", [](auto&, auto&, auto& c) { c.state = RemoteConsoleScope::State::locked; }},
      {"the console of another user", [](auto&, auto& r, auto&) { r.userID += 1; }},
      {"a console without an audit session", [](auto&, auto&, auto& c) { c.auditID.reset(); }},
  };
  const RemoteConsoleScope console = console_;
  for (const Row& row : rows) {
    auto written = qualification();
    auto changed = asked;
    console_ = console;
    row.change(written, changed, console_);
    writeQualification(written);
    const auto profile = provider::qualificationProfile(changed, environment());
    ASSERT_FALSE(profile) << row.name;
    EXPECT_EQ(profile.error(), kInvalid) << row.name;
  }
  console_ = console;

  // The profile inside is validated as a stored one is.
  auto off = qualification();
  off.profile.enabled = false;
  writeQualification(off);
  EXPECT_EQ(provider::qualificationProfile(asked, environment()).error(), kInvalid);
}

TEST_F(PanelDesk, ThePanelProfileReaderOfTheRegistrationKeepsRemoteErrorsAndNamesTheRestUnsupported) {
  const auto reader = provider::registrationPanelProfileReader();
  // Over the directory it is given, on this process's own Mac: no profile there.
  EXPECT_EQ(reader(directory_).error(), RemoteFailure::unsupported);
  writeState(std::string(provider::localProfileFileName), "{]");
  EXPECT_EQ(reader(directory_).error(), RemoteFailure::protocolError);
}

}  // namespace
}  // namespace tw
