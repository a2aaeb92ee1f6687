#include "connection_menu/display_connection_transport.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/displays/displays_pane_files.hpp"
#include "platform/sim/services/sim_network_interfaces.hpp"

namespace tw {
namespace {

using DisplayConnectionTransport::Sections;

const std::string kEnglish = "Link keyboard and mouse to";

TEST(DisplayConnectionSections, ComeFromEveryLanguageOfTheTable) {
  const platform::PropertyListValue table = {
      {"en", {{kEnglish, kEnglish}}},
      {"de", {{kEnglish, "  Tastatur und Maus\nverbinden mit "}, {"Other", "x"}}},
      {"fr", {{"Other", "y"}}},
      {"ja", {{kEnglish, 3}}},
      {"it", "not a dictionary"},
  };
  const Sections expected = {kEnglish, "Tastatur und Maus verbinden mit"};
  EXPECT_EQ(DisplayConnectionTransport::keyboardAndMouseSections(platform::encodeBinaryPropertyList(table).value()),
            expected);
  EXPECT_EQ(DisplayConnectionTransport::keyboardAndMouseSections(platform::encodeXmlPropertyList(table).value()),
            expected);

  // Anything else gives the English title alone.
  for (const std::string& bytes :
       {std::string(), std::string("not a property list"),
        platform::encodeXmlPropertyList(platform::PropertyListValue::array({"en"})).value(),
        platform::encodeXmlPropertyList(platform::PropertyListValue(kEnglish)).value()}) {
    EXPECT_EQ(DisplayConnectionTransport::keyboardAndMouseSections(bytes), Sections{kEnglish});
  }
}

TEST(DisplayConnectionSections, ReadTheSimulatedMacsKoreanTitle) {
  QTemporaryDir dir;
  ASSERT_EQ(platform::sim::runCommand({"mac", "init", "--home", dir.path().toStdString(), "--quiet"}).exit, 0);
  const auto path = platform::macPath(platform::sim::kDisplaysLocTablePath, dir.path().toStdString());
  const auto sections = DisplayConnectionTransport::keyboardAndMouseSections(platform::readFileContents(*path).value());
  EXPECT_EQ(sections, (Sections{kEnglish, std::string(platform::sim::kKoreanKeyboardAndMouseTitle)}));
}

TEST(DisplayConnectionTransport, UpBitOfEveryAddressMustAgree) {
  using Words = std::vector<uint32_t>;
  EXPECT_EQ(DisplayConnectionTransport::enabled(std::nullopt), std::nullopt);
  EXPECT_EQ(DisplayConnectionTransport::enabled(Words{}), std::nullopt);
  EXPECT_EQ(DisplayConnectionTransport::enabled(Words{34915, 0x41}), true);
  EXPECT_EQ(DisplayConnectionTransport::enabled(Words{34914}), false);
  EXPECT_EQ(DisplayConnectionTransport::enabled(Words{34915, 34914}), std::nullopt);
}

class DisplayConnectionAwdlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim({"mac", "init"}), 0); }
  int sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", dir_.path().toStdString(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }
  std::optional<bool> awdl() const {
    const platform::sim::SimNetworkInterfaces interfaces{platform::sim::SimHome(dir_.path().toStdString())};
    return DisplayConnectionTransport::localAWDLEnabled(interfaces);
  }

  QTemporaryDir dir_;
};

TEST_F(DisplayConnectionAwdlTest, ValidateRefusesOnlyALinkWhileAwdlIsKnownOff) {
  const Sections sections = {kEnglish, std::string(platform::sim::kKoreanKeyboardAndMouseTitle)};
  const DisplayConnectionEntry link{" 키보드 및  마우스 연결 대상", "Studio Mac", false, true};
  const auto validate = [&](const DisplayConnectionEntry& entry) {
    return DisplayConnectionTransport::validate(entry, awdl(), sections);
  };

  EXPECT_EQ(awdl(), true);
  EXPECT_TRUE(validate(link));

  ASSERT_EQ(sim({"network", "awdl", "down"}), 0);
  EXPECT_EQ(awdl(), false);
  const auto refused = validate(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DisplayConnectionError::awdlDisabled);
  EXPECT_EQ(description(refused.error()), "이 Mac의 AWDL이 꺼져 있습니다. AWDL을 켠 뒤 다시 시도해 주세요.");
  EXPECT_TRUE(validate({link.section, link.title, true, true}));            // a disconnect needs no link
  EXPECT_TRUE(validate({link.section, link.title, std::nullopt, true}));    // unreadable state
  EXPECT_TRUE(validate({"Mirror or extend to", link.title, false, true}));  // another section

  ASSERT_EQ(sim({"network", "awdl", "absent"}), 0);
  EXPECT_EQ(awdl(), std::nullopt);
  EXPECT_TRUE(validate(link));

  ASSERT_EQ(sim({"network", "awdl", "down"}), 0);
  ASSERT_EQ(sim({"network", "fail", "on"}), 0);
  EXPECT_EQ(awdl(), std::nullopt);
  EXPECT_TRUE(validate(link));
  ASSERT_EQ(sim({"network", "fail", "off"}), 0);
  ASSERT_EQ(sim({"fault", "add", "api:network.addresses", "--status", "1", "--count", "1"}), 0);
  EXPECT_EQ(awdl(), std::nullopt);
  EXPECT_EQ(awdl(), false);

  EXPECT_EQ(sim({"network", "awdl", "sideways"}), 2);
}

}  // namespace
}  // namespace tw
