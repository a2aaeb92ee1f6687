// Reading the Remote Login switch from launchd's listing of disabled services.

#include <gtest/gtest.h>

#include "app/permissions/app_remote_login_status.hpp"

namespace tw {
namespace {

TEST(AppRemoteLoginStatus, ParsesTheListing) {
  const std::string header = "disabled services = {\n";
  const std::string footer = "}\nlogin item associations = {\n}\n";
  const auto listing = [&](const std::string& entries) { return header + entries + footer; };
  struct Case {
    std::string text;
    std::optional<bool> defaultDisabled;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {listing("\t\"com.openssh.sshd\" => disabled\n"), false, false},
      {listing("\t\"com.openssh.sshd\" => enabled\n"), true, true},
      {listing("\t\"com.openssh.sshd\" => false\n"), true, true},
      {listing("\t\"com.openssh.sshd\" => true\n"), false, false},
      {listing("\t\"com.apple.ftpd\" => enabled\n\t\"com.openssh.sshd\"=>enabled\n"), std::nullopt, true},
      // No sshd entry: the daemon's own default decides.
      {listing("\t\"com.apple.ftpd\" => enabled\n"), true, false},
      {listing(""), false, true},
      {listing(""), std::nullopt, std::nullopt},
      // sshd named, but in a form not understood.
      {listing("\t\"com.openssh.sshd\" => maybe\n"), true, std::nullopt},
      {listing("\t\"com.openssh.sshd\" => enabledness\n"), true, std::nullopt},
      {listing("\tcom.openssh.sshd => enabled\n"), true, std::nullopt},
      // Not a listing of disabled services at all.
      {"\t\"com.openssh.sshd\" => enabled\n", true, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppRemoteLoginStatus::parse(c.text, c.defaultDisabled), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tw
