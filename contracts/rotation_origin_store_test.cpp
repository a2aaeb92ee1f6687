#include "contracts/rotation_origin_store.hpp"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/sim/cli/mac_setup.hpp"

namespace tw {
namespace {

// `arguments` of two displays listed at `degrees` each.
DisplayLayout originLayout(const std::vector<std::string>& arguments, int64_t degrees = 0) {
  std::string listing;
  for (const char* id : {"AAAA-1", "BBBB-2"}) {
    listing += std::string("Persistent screen id: ") + id + "\nContextual screen id: " + (id[0] == 'A' ? "1" : "2") +
               "\nRotation: " + std::to_string(degrees) + "\n";
  }
  listing += "displayplacer";
  for (const auto& argument : arguments) listing += " \"" + argument + "\"";
  auto layout = DisplayLayout::parse(listing);
  EXPECT_TRUE(layout) << layout.error().message;
  return layout ? *layout : DisplayLayout{};
}

const std::string kOriginMain = "id:AAAA-1 res:1920x1080 enabled:true origin:(0,0) degree:0";
const std::string kOriginSide = "id:BBBB-2 res:1920x1080 enabled:true origin:(1920,0) degree:0";

class RotationOriginStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    ASSERT_TRUE(platform::sim::initMac(platform::sim::SimHome(home_.path().toStdString()), {}));
  }
  void TearDown() override { qputenv("HOME", savedHome_); }

  platform::UserDefaults suite() const { return *platform::UserDefaults::suite("Quorvane.ScreenRotation"); }

  // Stores an XML property list under the store's key as its binary form.
  void storeXmlPlist(const std::string& xml) const {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    const QByteArray data(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    ASSERT_TRUE(suite().set(std::string(RotationOriginStore::defaultKey),
                            platform::UserDefaults::Value{{"data", data.toBase64().toStdString()}}));
  }

  QTemporaryDir home_;
  QByteArray savedHome_;
};

std::string storedOriginRecord(int64_t degrees, int64_t x) {
  return "<dict><key>topologyKey</key><string>t</string><key>environmentKey</key><string>e</string>"
         "<key>primaryPersistentID</key><string>p</string><key>targetPersistentID</key><string>d</string>"
         "<key>degrees</key><integer>" +
         std::to_string(degrees) + "</integer><key>origin</key><dict><key>x</key><integer>" + std::to_string(x) +
         "</integer><key>y</key><integer>-5</integer></dict></dict>";
}

std::string storedOriginList(const std::string& records) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>" + records + "</array></plist>";
}

TEST_F(RotationOriginStoreTest, OneRecordPerDisplayAngleAndSurroundings) {
  RotationOriginStore store(suite());
  ASSERT_TRUE(store.rememberCurrentPosition(originLayout({kOriginMain, kOriginSide}), "BBBB-2"));
  auto records = RotationOriginStore(suite()).loadRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (RotationOriginStore::Record{"aaaa-1|bbbb-2",
                                                     "degree:0 enabled:true id:aaaa-1 origin:(0,0) res:1920x1080",
                                                     "aaaa-1", "bbbb-2", 0, {1920, 0}}));
  ASSERT_TRUE(store.rememberCurrentPosition(originLayout({kOriginMain, kOriginSide}), "AAAA-1"));

  // The same display, angle and surroundings again, elsewhere and named in
  // lower case: the one record moves to the end with the newer origin.
  const std::string movedSide = "id:BBBB-2 res:1920x1080 enabled:true origin:(1920,-300) degree:0";
  ASSERT_TRUE(store.rememberCurrentPosition(originLayout({kOriginMain, movedSide}), "bbbb-2"));
  records = store.loadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].targetPersistentID, "aaaa-1");
  EXPECT_EQ(records[1].origin, (DisplayOrigin{1920, -300}));

  // Any other token of another display is other surroundings; the order of
  // arguments and tokens is not.
  const std::string resizedMain = "id:AAAA-1 res:2560x1440 enabled:true origin:(0,0) degree:0";
  ASSERT_TRUE(store.rememberCurrentPosition(originLayout({resizedMain, kOriginSide}), "BBBB-2"));
  EXPECT_EQ(store.loadRecords().size(), 3u);
  const std::string reorderedMain = "id:AAAA-1 origin:(0,0) degree:0 enabled:true res:1920x1080";
  ASSERT_TRUE(store.rememberCurrentPosition(originLayout({kOriginSide, reorderedMain}), "BBBB-2"));
  records = store.loadRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.back().origin, (DisplayOrigin{1920, 0}));

  // Another angle is another record; every display is remembered at once.
  store.rememberCurrentPositions(originLayout({kOriginMain, kOriginSide}, 180));
  EXPECT_EQ(store.loadRecords().size(), 5u);
}

TEST_F(RotationOriginStoreTest, LearnsNothingFromAnUnsafeLayout) {
  RotationOriginStore store(suite());
  const std::vector<std::vector<std::string>> unsafe = {
      {"id:AAAA-1+BBBB-2 enabled:true origin:(0,0)"},                        // a mirror set
      {kOriginMain, "id:BBBB-2 enabled:false origin:(1920,0)"},              // a disabled display
      {kOriginMain},                                                          // an unconfigured display
      {kOriginMain, kOriginSide, "id:CCCC-3 enabled:true origin:(0,900)"},    // an unlisted one
      {kOriginMain, "id:BBBB-2 enabled:true origin:(0,0)"},                  // no single main display
      {kOriginMain, "id:BBBB-2 enabled:true origin:(100001,0)"},             // beyond the limit
  };
  for (const auto& arguments : unsafe) EXPECT_FALSE(store.rememberCurrentPosition(originLayout(arguments), "BBBB-2"));
  EXPECT_FALSE(store.rememberCurrentPosition(originLayout({kOriginMain, kOriginSide}, 45), "BBBB-2"));
  EXPECT_FALSE(store.rememberCurrentPosition(originLayout({kOriginMain, kOriginSide}), "ZZZZ-9"));
  EXPECT_TRUE(store.loadRecords().empty());
  EXPECT_FALSE(suite().object(std::string(RotationOriginStore::defaultKey)));
}

TEST_F(RotationOriginStoreTest, StoredRecordsOutOfBoundsOrUnreadableAreDropped) {
  RotationOriginStore store(suite());
  storeXmlPlist(storedOriginList(storedOriginRecord(45, 10) + storedOriginRecord(90, 100001) +
                                 storedOriginRecord(270, -100000)));
  auto records = store.loadRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (RotationOriginStore::Record{"t", "e", "p", "d", 270, {-100000, -5}}));

  ASSERT_TRUE(store.rememberCurrentPosition(originLayout({kOriginMain, kOriginSide}), "BBBB-2"));
  records = store.loadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].degrees, 270);

  // A record without its angle spoils the list, as does data that is no list.
  const std::string incomplete = "<dict><key>topologyKey</key><string>t</string></dict>";
  for (const std::string& xml : {storedOriginList(storedOriginRecord(0, 1) + incomplete),
                                 std::string("<plist version=\"1.0\"><string>x</string></plist>")}) {
    storeXmlPlist(xml);
    EXPECT_TRUE(store.loadRecords().empty()) << xml;
  }
  ASSERT_TRUE(suite().set(std::string(RotationOriginStore::defaultKey), platform::UserDefaults::Value{{"data", "AAEC"}}));
  EXPECT_TRUE(store.loadRecords().empty());
  ASSERT_TRUE(suite().set(std::string(RotationOriginStore::defaultKey), platform::UserDefaults::Value{{"string", "x"}}));
  EXPECT_TRUE(store.loadRecords().empty());
  ASSERT_TRUE(store.rememberCurrentPosition(originLayout({kOriginMain, kOriginSide}), "BBBB-2"));
  EXPECT_EQ(store.loadRecords().size(), 1u);
}

}  // namespace
}  // namespace tw
