#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <regex>
#include <string>

#include "platform/tool.hpp"

namespace tw {
namespace {

// Programs that show no views and open no connection start for every request
// on every Mac: the GUI, QML, OpenGL, network and coroutine libraries would
// only cost each start their loading (a unity batch that mixes in one source
// that uses them is enough to drag them in).
TEST(ProgramLibraries, ProgramsWithoutViewsLinkNoGraphicalOrNetworkLibrary) {
  const std::regex graphical(
      R"(libQt6(Gui|Qml|QmlModels|Quick|OpenGL|Network|WebSockets)\b|libQCoro|libGL|libEGL|libOpenGL)");
  for (const std::string program : {"Tarnwick Helper", "tarnwick-sim"}) {
    SCOPED_TRACE(program);
    QProcess ldd;
    ldd.start("ldd", {QString::fromStdString(platform::buildDirectory() + "/" + program)});
    ASSERT_TRUE(ldd.waitForFinished(30'000));
    ASSERT_EQ(ldd.exitCode(), 0);
    const std::string libraries = ldd.readAllStandardOutput().toStdString();
    EXPECT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;
    EXPECT_FALSE(std::regex_search(libraries, graphical)) << libraries;
  }
}

}  // namespace
}  // namespace tw
