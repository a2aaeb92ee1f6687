#include "remote/agent/remote_work_display_local_profile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <functional>

#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/agent/testing_private_state_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Profile = RemoteWorkDisplayLocalProfile;

constexpr const char* kProfileIdentity = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
constexpr const char* kProfileDisplay = "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D";

std::string profileText(const std::string& members) {
  return std::string(R"({"identity":")") + kProfileIdentity + R"(",)" + members + R"(,"displayUUID":")" +
         kProfileDisplay + R"("})";
}
const std::string kValidProfile = profileText(R"("width":1920,"height":1080)");

class WorkDisplayProfileFile : public ::testing::Test {
 protected:
  fs::path file() const { return directory_ / Profile::fileName; }

  // Creates the file with its final mode before the first byte, as the
  // writer does.
  void write(const std::string& bytes, mode_t mode = 0600) const { testing::writeStateFile(file(), bytes, mode); }

  QTemporaryDir temporary_;
  fs::path directory_ = temporary_.path().toStdString();
};

TEST_F(WorkDisplayProfileFile, ReadsAPrivateRecordOfValidSize) {
  write(kValidProfile);
  const auto profile = Profile::read(file());
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, (Profile{kProfileIdentity, 1920, 1080, kProfileDisplay}));
  EXPECT_EQ(profile->configuration(), (RemoteWorkDisplayConfiguration{kProfileIdentity, 1920, 1080, std::nullopt}));

  // Key order carries no meaning, other keys are ignored, and a lower-case
  // identity is kept in its upper-case form.
  write(R"({"displayUUID":")" + std::string(kProfileDisplay) +
        R"(","note":[1],"height":1080,"width":1920,"identity":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
  EXPECT_EQ(Profile::read(file()).value(), (Profile{kProfileIdentity, 1920, 1080, kProfileDisplay}));
}

TEST_F(WorkDisplayProfileFile, RefusesEachBrokenFileWithItsOwnFailure) {
  struct Case {
    const char* name;
    std::function<void()> make;
    RemoteFailure failure;
  };
  const std::string padded4095 = kValidProfile + std::string(4095 - kValidProfile.size(), ' ');
  const Case cases[] = {
      {"padded to 4,095 bytes", [&] { write(padded4095); }, RemoteFailure::indeterminate},
      {"4,096 bytes", [&] { write(padded4095 + " "); }, RemoteFailure::storage},
      {"empty", [&] { write(""); }, RemoteFailure::storage},
      {"mode 0644", [&] { write(kValidProfile, 0644); }, RemoteFailure::storage},
      {"mode 0400 is still private", [&] { write(kValidProfile, 0400); }, RemoteFailure::indeterminate},
      {"a second hard link",
       [&] {
         write(kValidProfile);
         ASSERT_EQ(::link(file().c_str(), (directory_ / "second").c_str()), 0);
       },
       RemoteFailure::storage},
      {"a directory", [&] { fs::create_directory(file()); }, RemoteFailure::storage},
      {"width 639", [&] { write(profileText(R"("width":639,"height":480)")); }, RemoteFailure::storage},
      {"height 2161", [&] { write(profileText(R"("width":3840,"height":2161)")); }, RemoteFailure::storage},
      {"640 x 480", [&] { write(profileText(R"("width":640,"height":480)")); }, RemoteFailure::indeterminate},
      {"3840 x 2160", [&] { write(profileText(R"("width":3840,"height":2160)")); }, RemoteFailure::indeterminate},
      {"display UUID \"work\"",
       [&] { write(R"({"identity":")" + std::string(kProfileIdentity) + R"(","width":1920,"height":1080,"displayUUID":"work"})"); },
       RemoteFailure::storage},
      {"no file", [] {}, RemoteFailure::unsupported},
      {"a symbolic link to a valid file",
       [&] {
         const fs::path real = directory_ / "real.json";
         write(kValidProfile);
         fs::rename(file(), real);
         fs::create_symlink(real, file());
       },
       RemoteFailure::unsupported},
  };
  for (const Case& c : cases) {
    fs::remove_all(directory_);
    fs::create_directory(directory_);
    c.make();
    const auto profile = Profile::read(file());
    // indeterminate stands for a file that is read.
    if (c.failure == RemoteFailure::indeterminate) {
      EXPECT_TRUE(profile) << c.name << ": " << profile.error();
      continue;
    }
    ASSERT_FALSE(profile) << c.name;
    EXPECT_EQ(profile.error(), c.failure) << c.name << ": " << profile.error();
  }
}

TEST_F(WorkDisplayProfileFile, AFileOfAnotherOwnerIsAStorageFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "another owner needs root";
  write(kValidProfile);
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Profile::read(file()).error(), RemoteFailure::storage);
}

TEST_F(WorkDisplayProfileFile, ADocumentThatIsNotTheRecordGivesTheDecodersFailure) {
  const std::pair<const char*, std::string> cases[] = {
      {"no display UUID", std::string(R"({"identity":")") + kProfileIdentity + R"(","width":1920,"height":1080})"},
      {"a width of text", profileText(R"("width":"1920","height":1080)")},
      {"a negative height", profileText(R"("width":1920,"height":-1)")},
      {"an identity that is no UUID",
       std::string(R"({"identity":"work","width":1920,"height":1080,"displayUUID":")") + kProfileDisplay + R"("})"},
  };
  for (const auto& [name, bytes] : cases) {
    write(bytes);
    const auto profile = Profile::read(file());
    ASSERT_FALSE(profile) << name;
    EXPECT_FALSE(profile.error().failure()) << name << ": " << profile.error();
  }
  // The strict reader stands in front of the decoder: a second "width" is
  // never read as either value.
  write(profileText(R"("width":1920,"width":640,"height":1080)"));
  EXPECT_EQ(Profile::read(file()).error(), RemoteFailure::protocolError);
}

TEST(WorkDisplayProfile, WritesItsFourKeysWithTheIdentityInUpperCase) {
  const Profile profile{"3f2504e0-4f89-41d3-9a0c-0305e82c3301", 2560, 1440, kProfileDisplay};
  EXPECT_EQ(json::encode(profile), std::string(R"({"identity":")") + kProfileIdentity +
                                       R"(","width":2560,"height":1440,"displayUUID":")" + kProfileDisplay + R"("})");
  EXPECT_EQ(Profile::url().filename(), "work-display-profile-v1.json");
  EXPECT_EQ(Profile::url().parent_path(), RemotePhysicalPanelProvider::localProfileURL().parent_path());
}

TEST_F(WorkDisplayProfileFile, TheRegistrationReadsTheProfileThroughItsReader) {
  using Registration = ControlWorkPublicationRegistration;
  const RemoteConsoleScope console{501, "session-1", RemoteConsoleScope::State::unlocked, "epoch-1", 100007, false};
  const char* panelUUID = "11111111-2222-4333-8444-555555555555";
  const Registration::Environment environment{
      directory_, registrationWorkProfileReader(),
      [&](const fs::path&) -> Expected<Registration::PanelProfile, RemoteError> {
        return Registration::PanelProfile{"7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f", 501, kProfileDisplay, {panelUUID},
                                          "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU", "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E"};
      }};
  fs::remove(directory_ / Registration::panelProfileFileName);
  {
    const int fd = ::open((directory_ / Registration::panelProfileFileName).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(platform::writeAll(fd, "{}"));
    ::close(fd);
  }

  EXPECT_EQ(Registration::read(std::nullopt, console, {panelUUID}, environment).error(), RemoteFailure::unsupported);
  write(kValidProfile);
  const auto identity = Registration::read(std::nullopt, console, {panelUUID}, environment);
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->configurationIdentity, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(identity->width, 1920u);
  EXPECT_EQ(identity->expectedWorkUUID, kProfileDisplay);
  write(kValidProfile, 0644);
  EXPECT_EQ(Registration::read(std::nullopt, console, {panelUUID}, environment).error(), RemoteFailure::storage);
}

}  // namespace
}  // namespace tw
