#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <regex>
#include <string>

#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

// The shared libraries a program of the build loads, as ldd lists them.
std::string librariesOf(const std::string& program) {
  QProcess ldd;
  ldd.start("ldd", {QString::fromStdString(platform::buildDirectory() + "/" + program)});
  if (!ldd.waitForFinished(30'000) || ldd.exitCode() != 0) return "(ldd failed)";
  return ldd.readAllStandardOutput().toStdString();
}

// Programs that show no views and open no connection start for every request
// on every Mac: the GUI, QML, OpenGL, network and coroutine libraries would
// only cost each start their loading (a unity batch that mixes in one source
// that uses them is enough to drag them in).
TEST(ProgramLibraries, ProgramsWithoutViewsLinkNoGraphicalOrNetworkLibrary) {
  const std::regex graphical(
      R"(libQt6(Gui|Qml|QmlModels|Quick|OpenGL|Network|WebSockets)\b|libQCoro|libGL|libEGL|libOpenGL)");
  for (const std::string program : {"Tarnwick Helper", "tarnwick-sim"}) {
    SCOPED_TRACE(program);
    const std::string libraries = librariesOf(program);
    EXPECT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;
    EXPECT_FALSE(std::regex_search(libraries, graphical)) << libraries;
  }
}

// The bridge a local MCP client starts reads its streams and one socket: it
// loads no view or drawing library.
TEST(ProgramLibraries, TheLocalMCPBridgeLinksNoGraphicalLibrary) {
  const std::regex graphical(R"(libQt6(Gui|Qml|QmlModels|Quick|OpenGL)\b|libGL|libEGL|libOpenGL)");
  const std::string libraries = librariesOf("QuorvaneLocalMCPBridge");
  EXPECT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;
  EXPECT_FALSE(std::regex_search(libraries, graphical)) << libraries;
}

// The login item only opens the agent: Qt Core, and no view, drawing or
// network library.
TEST(ProgramLibraries, TheLoginLauncherLinksQtCoreOnly) {
  const std::regex graphical(R"(libQt6(Gui|Qml|QmlModels|Quick|OpenGL|Network|WebSockets)\b|libGL|libEGL|libOpenGL)");
  const std::string libraries = librariesOf("Tarnwick Login");
  EXPECT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;
  EXPECT_FALSE(std::regex_search(libraries, graphical)) << libraries;
}

// The update stager downloads over HTTPS and shows nothing: Qt Core and
// Network, and no view or drawing library.
TEST(ProgramLibraries, TheUpdateStagerLinksQtCoreAndNetworkOnly) {
  const std::regex graphical(R"(libQt6(Gui|Qml|QmlModels|Quick|OpenGL)\b|libGL|libEGL|libOpenGL)");
  const std::string libraries = librariesOf("Tarnwick Updater");
  EXPECT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;
  EXPECT_NE(libraries.find("libQt6Network"), std::string::npos) << libraries;
  EXPECT_FALSE(std::regex_search(libraries, graphical)) << libraries;
}

}  // namespace
}  // namespace tw
