#include "monitors/monitor_audio_output.hpp"

#include <gtest/gtest.h>

#include "monitors/testing_sim_monitors.hpp"
#include "platform/sim/services/sim_audio_output.hpp"

namespace tw {
namespace {

class MonitorAudioOutputTest : public testing::SimMonitorsTest {};

TEST_F(MonitorAudioOutputTest, OnlyAMonitorConnectionWithoutItsOwnVolumeNeedsDdc) {
  const platform::sim::SimAudioOutput audio(home_);
  const struct {
    std::vector<std::string> output;
    std::vector<std::string> fault;
    std::optional<std::string> name;
  } cases[] = {
      {{"Office 27", "--transport", "hdmi"}, {}, "Office 27"},
      {{"Office 27", "--transport", "dprt", "--settable", "none"}, {}, "Office 27"},
      {{"USB Speakers", "--transport", "usb"}, {}, std::nullopt},
      {{"MacBook Speakers", "--transport", "bltn"}, {}, std::nullopt},
      {{"Office 27", "--transport", "hdmi", "--settable", "1"}, {}, std::nullopt},
      {{"Office 27", "--transport", "dprt"}, {"api:audioOutput.name", "--status", "1"}, std::nullopt},
      {{"Office 27", "--transport", "hdmi"}, {"api:audioOutput.defaultOutputDevice", "--status", "1"}, std::nullopt},
      {{"none"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"audio", "output"};
    words.insert(words.end(), c.output.begin(), c.output.end());
    sim(words);
    if (!c.fault.empty()) {
      std::vector<std::string> fault = {"fault", "add"};
      fault.insert(fault.end(), c.fault.begin(), c.fault.end());
      sim(fault);
    }
    EXPECT_EQ(MonitorAudioOutput::nameNeedingDDC(audio), c.name) << c.output[0] << " " << c.output.size();
    sim({"fault", "clear"});
  }
  const auto shown = platform::sim::readStateFile(home_.path("audio.json")).value();
  EXPECT_TRUE(shown["defaultOutput"].is_null());
  sim({"audio", "output", "USB", "--transport", "usb"});
  EXPECT_EQ(platform::sim::readStateFile(home_.path("audio.json")).value()["defaultOutput"]["transport"], "usb ");
}

TEST_F(MonitorAudioOutputTest, BadArgumentsAreUsageErrors) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"audio", "output", "X"},
           {"audio", "output", "X", "--transport", "spdif"},
           {"audio", "output", "X", "--transport", "hdmi", "--settable", "3"},
           {"monitor", "responder", "2", "loud"},
           {"monitor", "reply", "2", "late"},
           {"monitor", "set", "2", "0x100", "1"},
           {"monitor", "brightness", "1", "1.5"},
           {"display", "add", "--external", "--ddc", "legacy"}}) {
    auto line = words;
    line.insert(line.end(), {"--home", home_.home()});
    EXPECT_EQ(platform::sim::runCommand(line).exit, 2) << words[0] << " " << words[1] << " " << words.back();
  }
  EXPECT_EQ(platform::sim::runCommand({"monitor", "set", "9", "0x10", "1", "--home", home_.home()}).exit, 1);
  EXPECT_EQ(platform::sim::runCommand({"monitor", "reply", "1", "normal", "--home", home_.home()}).exit, 1);  // no DDC
}

}  // namespace
}  // namespace tw
