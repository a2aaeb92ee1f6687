#include "model/display_metadata_catalog.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <fstream>
#include <limits>
#include <sstream>

#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeScreen;

TEST(DisplayMetadataCatalogTest, TellsPlaceholderNamesApart) {
  const struct {
    const char* name;
    bool placeholder;
  } cases[] = {
      {"", true},
      {" \t\n", true},
      {"\u3000\u00a0\u2028", true},  // ideographic space, no-break space, line separator
      {"\n\n", true},
      {"연결된 화면", true},
      {"디스플레이", true},
      {"\u1103\u1175\u1109\u1173\u1111\u1173\u11af\u1105\u1166\u110b\u1175", true},  // "디스플레이" decomposed
      {" 디스플레이", false},
      {"디스플레이 2", false},
      {"DELL U2720Q", false},
      {"\u200b", false},  // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayMetadataCatalog::isDisplayPlaceholder(c.name), c.placeholder) << c.name;
  }
  const struct {
    const char* name;
    bool placeholder;
  } macCases[] = {
      {"다른 Mac", true}, {"", true}, {"\u3000", true}, {"다른 Mac ", false}, {" 다른 Mac", false}, {"Studio", false},
  };
  for (const auto& c : macCases) {
    EXPECT_EQ(DisplayMetadataCatalog::isMacPlaceholder(c.name), c.placeholder) << c.name;
  }
}

Screen helperlessScreen(const std::string& device, const std::string& uuid, const std::string& name,
                  const std::string& macName) {
  Screen s = makeScreen(device, uuid, {0, 0, 1920, 1080});
  s.name = name;
  s.macName = macName;
  s.helperAvailable = false;
  s.hardware.reset();
  return s;
}

DisplayHardware metadataPanel(double widthMM) { return DisplayHardware{false, widthMM, 340, 2560, 1440}; }

TEST(DisplayMetadataCatalogTest, RememberKeepsWhatWasKnownAndNeverErases) {
  DisplayMetadataCatalog catalog;
  catalog.remember({helperlessScreen("A", "1", "디스플레이", "다른 Mac"), helperlessScreen("A", "2", "   ", "다른 Mac")});
  EXPECT_TRUE(catalog.displays.empty());

  catalog.remember({helperlessScreen("A", "3", " 디스플레이", "다른 Mac")});
  EXPECT_EQ(catalog.displays.at("A/3"), (DisplayMetadata{" 디스플레이", std::nullopt, std::nullopt, std::nullopt}));

  Screen served = makeScreen("B", "1", {0, 0, 1920, 1080});
  served.name = "Office 27";
  served.macName = "Studio";
  served.primary = true;
  served.hardware = metadataPanel(600);
  catalog.remember({served});
  const DisplayMetadata known{"Office 27", "Studio", metadataPanel(600), true};
  EXPECT_EQ(catalog.displays.at("B/1"), known);

  // Helperless, with generic names and no hardware: nothing is taken away,
  // and a main-display flag counts only from a screen its helper served.
  Screen later = helperlessScreen("B", "1", "연결된 화면", "다른 Mac");
  later.primary = false;
  catalog.remember({later});
  EXPECT_EQ(catalog.displays.at("B/1"), known);

  served.primary = false;
  catalog.remember({served});
  EXPECT_EQ(catalog.displays.at("B/1").primary, false);

  // A screen listed twice: the later occurrence wins field by field.
  Screen first = helperlessScreen("C", "1", "Left", "Lab");
  first.hardware = metadataPanel(500);
  Screen second = helperlessScreen("C", "1", "Right", "다른 Mac");
  catalog.remember({first, second});
  EXPECT_EQ(catalog.displays.at("C/1"), (DisplayMetadata{"Right", "Lab", metadataPanel(500), std::nullopt}));
}

TEST(DisplayMetadataCatalogTest, AMacNameCountsOnlyWhenItsScreensAgree) {
  DisplayMetadataCatalog catalog;
  catalog.displays["A/1"].macName = "Studio";
  catalog.displays["A/2"].macName = "Studio";
  catalog.displays["AB/1"].macName = "Elsewhere";
  catalog.displays["A/3"].name = "no Mac name here";
  EXPECT_EQ(catalog.macName("A"), "Studio");
  EXPECT_EQ(catalog.macName("AB"), "Elsewhere");
  EXPECT_EQ(catalog.macName("B"), std::nullopt);
  catalog.displays["A/2"].macName = "Office";
  EXPECT_EQ(catalog.macName("A"), std::nullopt);
}

TEST(DisplayMetadataCatalogTest, EnrichingFillsInOnlyWhatAHelperlessScreenLacks) {
  DisplayMetadataCatalog catalog;
  catalog.displays["A/1"] = DisplayMetadata{"Office 27", "Studio", metadataPanel(600), true};
  catalog.displays["A/2"] = DisplayMetadata{std::nullopt, "Studio", std::nullopt, std::nullopt};
  catalog.displays["A/3"] = DisplayMetadata{std::nullopt, std::nullopt, std::nullopt, false};

  Screen served = makeScreen("A", "1", {0, 0, 1920, 1080});
  served.name = "디스플레이";
  EXPECT_EQ(catalog.enriching(served), served);

  Screen bare = helperlessScreen("A", "1", "연결된 화면", "다른 Mac");
  Screen filled = bare;
  filled.name = "Office 27";
  filled.macName = "Studio";
  filled.primary = true;  // the remembered flag wins over the snapshot's false
  filled.hardware = metadataPanel(600);
  EXPECT_EQ(catalog.enriching(bare), filled);

  // A screen that has its own hardware and a real name keeps them.
  Screen own = helperlessScreen("A", "1", "Desk", "Lab");
  own.hardware = metadataPanel(700);
  Screen ownFilled = own;
  ownFilled.primary = true;
  EXPECT_EQ(catalog.enriching(own), ownFilled);

  // No remembered name keeps the generic one; the device's Mac name fills in.
  Screen unnamed = helperlessScreen("A", "3", "연결된 화면", "다른 Mac");
  unnamed.primary = true;
  Screen unnamedFilled = unnamed;
  unnamedFilled.macName = "Studio";
  unnamedFilled.primary = false;
  EXPECT_EQ(catalog.enriching(unnamed), unnamedFilled);

  // A real Mac name is never replaced, and then the catalog's Mac names are not consulted.
  Screen named = helperlessScreen("A", "9", "연결된 화면", "Lab");
  EXPECT_EQ(catalog.enriching(named), named);
}

class DisplayMetadataCatalogFileTest : public ::testing::Test {
 protected:
  std::string dir() const { return dir_.path().toStdString(); }
  std::string path() const { return dir() + "/display-metadata.json"; }
  void write(const std::string& text) const { std::ofstream(path()) << text; }
  std::string read() const {
    std::ifstream in(path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  QTemporaryDir dir_;
};

TEST_F(DisplayMetadataCatalogFileTest, ACatalogSurvivesTheFileAndABrokenFileLoadsEmpty) {
  EXPECT_EQ(DisplayMetadataCatalog::load(dir()), DisplayMetadataCatalog{});
  write("{}");
  EXPECT_EQ(DisplayMetadataCatalog::load(dir()), DisplayMetadataCatalog{});

  DisplayMetadataCatalog catalog;
  catalog.displays["A/1"] = DisplayMetadata{"Office 27", "Studio", metadataPanel(600), true};
  catalog.displays["A/2"] = DisplayMetadata{std::nullopt, std::nullopt, std::nullopt, false};
  catalog.save(dir());
  EXPECT_EQ(read().find('\n'), std::string::npos);  // compact
  EXPECT_EQ(read().find(": "), std::string::npos);
  EXPECT_EQ(DisplayMetadataCatalog::load(dir()), catalog);

  // Every member of an entry may be missing or null.
  write(R"({"displays":{"A/1":{},"A/2":{"name":null,"macName":"Lab","hardware":null,"primary":null}}})");
  DisplayMetadataCatalog sparse;
  sparse.displays["A/1"] = {};
  sparse.displays["A/2"].macName = "Lab";
  EXPECT_EQ(DisplayMetadataCatalog::load(dir()), sparse);

  for (const char* broken : {
           R"({"displays":{"A/1":{"hardware":{"builtIn":false,"heightMM":340,"pixelWidth":1,"pixelHeight":1}}}})",
           R"({"displays":{"A/1":{"primary":"yes"}}})",
           R"({"displays":{"A/1":{"name":"x","hardware":{"builtIn":false,"widthMM":1e400,"heightMM":1,"pixelWidth":1,"pixelHeight":1}}}})",
           R"({"displays":[]})",
           "not json",
       }) {
    write(broken);
    EXPECT_EQ(DisplayMetadataCatalog::load(dir()), DisplayMetadataCatalog{}) << broken;
  }
  catalog.save(dir());  // the next save replaces a broken file
  EXPECT_EQ(DisplayMetadataCatalog::load(dir()), catalog);
}

TEST_F(DisplayMetadataCatalogFileTest, AFailedSaveLeavesTheOldFileWhole) {
  DisplayMetadataCatalog catalog;
  catalog.displays["A/1"].name = "Office 27";
  catalog.save(dir());
  const std::string before = read();

  // A value JSON cannot hold is written nowhere.
  DisplayMetadataCatalog unwritable = catalog;
  unwritable.displays["A/2"].hardware = metadataPanel(std::numeric_limits<double>::quiet_NaN());
  unwritable.save(dir());
  EXPECT_EQ(read(), before);

  // A write that fails part-way: the file-size limit stops it (root included).
  DisplayMetadataCatalog large = catalog;
  large.displays["A/3"].name = std::string(4096, 'x');
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  large.save(dir());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(read(), before);
  EXPECT_EQ(DisplayMetadataCatalog::load(dir()), catalog);
}

}  // namespace
}  // namespace tw
