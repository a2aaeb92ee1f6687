#include "platform/sim/services/desktop_session.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

namespace tw::platform::sim {
namespace {

using Session = std::map<std::string, std::string>;

TEST(DesktopSession, CarriesTheDisplayOnlyOfASessionThatHasOne) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    Session session;
  };
  const std::vector<Case> cases = {
      {"no display", {"PATH=/bin", "XDG_RUNTIME_DIR=/run/user/7", "QT_QPA_PLATFORM=xcb"}, {}},
      {"empty displays", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"}, {}},
      {"X",
       {"PATH=/bin", "HOME=/nowhere", "DISPLAY=:78", "XDG_RUNTIME_DIR=/run/user/7", "QT_QPA_PLATFORM=xcb",
        "QT_QPA_PLATFORMTHEME=gtk3", "QT_QUICK_BACKEND=software", "QT_SCALE_FACTOR=2", "LANG=C", "TERM=xterm"},
       {{"DISPLAY", ":78"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_QPA_PLATFORMTHEME", "gtk3"},
        {"QT_QUICK_BACKEND", "software"},
        {"XDG_RUNTIME_DIR", "/run/user/7"}}},
      {"Wayland, empty values and odd names left out",
       {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=", "XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=/run/user/7",
        "QT_QPA_PLATFORM=", "QT_QPA_=x", "QT_QPA_A-B=x"},
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"XDG_SESSION_TYPE", "wayland"}}},
      {"the first of two entries", {"DISPLAY=:1", "DISPLAY=:2"}, {{"DISPLAY", ":1"}}},
      {"its own X authority",
       {"DISPLAY=:1", "XAUTHORITY=/run/user/7/auth"},
       {{"DISPLAY", ":1"}, {"XAUTHORITY", "/run/user/7/auth"}}},
  };
  for (const auto& [what, environment, session] : cases) EXPECT_EQ(desktopSession(environment), session) << what;
}

TEST(DesktopSession, NamesTheXAuthorityOfHomeWhenTheSessionNamesNone) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::string folder = home.path().toStdString();
  const std::vector<std::string> environment = {"HOME=" + folder, "DISPLAY=:1"};
  EXPECT_EQ(desktopSession(environment), (Session{{"DISPLAY", ":1"}}));
  std::ofstream(folder + "/.Xauthority") << "cookie";
  EXPECT_EQ(desktopSession(environment), (Session{{"DISPLAY", ":1"}, {"XAUTHORITY", folder + "/.Xauthority"}}));
  // Wayland reads no X authority.
  EXPECT_EQ(desktopSession({"HOME=" + folder, "WAYLAND_DISPLAY=wayland-0"}),
            (Session{{"WAYLAND_DISPLAY", "wayland-0"}}));
}

}  // namespace
}  // namespace tw::platform::sim
