#include "remote/checks/control_work_publication_registration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Registration = ControlWorkPublicationRegistration;

constexpr const char* kHostID = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";
constexpr const char* kPanelA = "11111111-2222-4333-8444-555555555555";
constexpr const char* kPanelB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
constexpr const char* kRegisteredWorkDisplay = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

void writeProfile(const fs::path& path, const std::string& bytes) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), 0600);
}

// Two profile files on disk and readers that give scripted decodings of them,
// as the agent mode's readers would.
class WorkRegistration : public ::testing::Test {
 public:
  void SetUp() override {
    writeProfile(workFile(), workBytes);
    writeProfile(panelFile(), panelBytes);
  }

  fs::path workFile() const { return directory / Registration::workProfileFileName; }
  fs::path panelFile() const { return directory / Registration::panelProfileFileName; }

  Registration::Environment environment() {
    return {directory,
            [this](const fs::path& folder) -> Expected<Registration::WorkProfile, RemoteError> {
              EXPECT_EQ(folder, directory);
              if (workError) return Unexpected{*workError};
              return work;
            },
            [this](const fs::path&) -> Expected<Registration::PanelProfile, RemoteError> {
              if (panelError) return Unexpected{*panelError};
              if (afterPanelRead) afterPanelRead();
              return panel;
            }};
  }

  Expected<ControlWorkPublicationIdentity, RemoteError> read(std::optional<std::string> hostID = kHostID) {
    return Registration::read(hostID, console, {kPanelA, kPanelB}, environment());
  }

  QTemporaryDir temporary;
  fs::path directory = temporary.path().toStdString();
  std::string workBytes = R"({"identity":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","width":2560,"height":1440})";
  std::string panelBytes = R"({"revision":"7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f","userID":501})";
  Registration::WorkProfile work{"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 2560, 1440, kRegisteredWorkDisplay};
  Registration::PanelProfile panel{"7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f", 501, kRegisteredWorkDisplay, {kPanelB, kPanelA},
                                   kHostID, "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E"};
  RemoteConsoleScope console{501, "session-1", RemoteConsoleScope::State::unlocked, "epoch-1", 100007, false};
  std::optional<RemoteError> workError, panelError;
  std::function<void()> afterPanelRead;
};

TEST_F(WorkRegistration, BuildsTheIdentityFromBothProfilesAndTheConsole) {
  const auto identity = read();
  ASSERT_TRUE(identity) << identity.error();
  const ControlWorkPublicationIdentity expected{
      kHostID,
      "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E",
      501,
      "session-1",
      100007,
      "7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f",
      RemoteBytes::encode(platform::crypto::sha256(workBytes)),
      RemoteBytes::encode(platform::crypto::sha256(panelBytes)),
      "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
      5527371,
      372649814,
      1669837775,
      2560,
      1440,
      kRegisteredWorkDisplay,
      {kPanelA, kPanelB},  // by plain text: digits before letters
  };
  EXPECT_EQ(*identity, expected);

  // Unchanged files and console give the same identity, whatever order the
  // profile lists its panels in; no host id given skips that comparison.
  panel.panelUUIDs = {kPanelA, kPanelB};
  EXPECT_EQ(*read(), expected);
  EXPECT_EQ(*read(std::nullopt), expected);
}

TEST_F(WorkRegistration, RefusesWhatDoesNotBelongToThisConsoleHostOrDisplays) {
  using Change = std::function<void(WorkRegistration&)>;
  const std::pair<const char*, Change> cases[] = {
      {"locked console", [](auto& t) { t.console.state = RemoteConsoleScope::State::locked; }},
      {"login window", [](auto& t) { t.console.state = RemoteConsoleScope::State::loginWindow; }},
      {"no audit id", [](auto& t) { t.console.auditID.reset(); }},
      {"panel profile of another user", [](auto& t) { t.panel.userID = 502; }},
      {"no host id in the profile", [](auto& t) { t.panel.hostID.reset(); }},
      {"another host", [](auto& t) { t.panel.hostID = std::string(43, 'A'); }},
      {"no machine id", [](auto& t) { t.panel.machineID.reset(); }},
      {"another work display", [](auto& t) { t.work.displayUUID = "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D"; }},
      {"caller lacks a panel", [](auto& t) { t.panel.panelUUIDs.push_back("22222222-2222-4333-8444-555555555555"); }},
      {"caller adds a panel", [](auto& t) { t.panel.panelUUIDs.pop_back(); }},
      {"symbolic link",
       [](auto& t) {
         fs::rename(t.workFile(), t.directory / "elsewhere.json");
         fs::create_symlink(t.directory / "elsewhere.json", t.workFile());
       }},
      {"group-readable", [](auto& t) { ::chmod(t.panelFile().c_str(), 0640); }},
      {"second link", [](auto& t) { fs::create_hard_link(t.workFile(), t.directory / "copy.json"); }},
      {"rewritten after decoding",
       [](auto& t) { t.afterPanelRead = [&t] { writeProfile(t.workFile(), t.workBytes + " "); }; }},
      {"empty file", [](auto& t) { writeProfile(t.panelFile(), ""); }},
  };
  const auto savedWork = work;
  const auto savedPanel = panel;
  const auto savedConsole = console;
  const auto restore = [&] {
    fs::remove(directory / "copy.json");
    fs::remove(directory / "elsewhere.json");
    SetUp();
    work = savedWork;
    panel = savedPanel;
    console = savedConsole;
    afterPanelRead = nullptr;
  };
  for (const auto& [name, change] : cases) {
    change(*this);
    const auto identity = read();
    EXPECT_TRUE(!identity && identity.error() == RemoteFailure::forbidden) << name;
    restore();
    ASSERT_TRUE(read()) << name << ": the fixture must pass again";
  }
}

TEST_F(WorkRegistration, PassesOnTheErrorsOfTheReadersAndOfTheIdentity) {
  workError = RemoteError(RemoteFailure::storage);
  panelError = RemoteError(RemoteFailure::indeterminate);
  EXPECT_EQ(read().error(), RemoteFailure::storage);
  workError.reset();
  EXPECT_EQ(read().error(), RemoteFailure::indeterminate);
  panelError.reset();

  panel.hostID = std::string(42, 'B') + "=";  // given and profile agree, but the form is bad
  EXPECT_EQ(read(panel.hostID).error(), RemoteFailure::protocolError);
  panel.hostID = kHostID;
  work.width = 5000;
  EXPECT_EQ(read().error(), RemoteFailure::storage);
}

TEST(WorkRegistrationWithoutAgentMode, RegistersNothing) {
  QTemporaryDir home;
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  const RemoteConsoleScope console{501, "s", RemoteConsoleScope::State::unlocked, "e", 1, false};
  const auto identity = Registration::read(std::nullopt, console, {kPanelA});
  EXPECT_TRUE(!identity && identity.error() == RemoteFailure::unsupported);
  qputenv("HOME", savedHome);
}

}  // namespace
}  // namespace tw
