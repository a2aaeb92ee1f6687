#include "desk/desk_edit_admission.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "model/testing_screens.hpp"

namespace tw {
namespace {

constexpr const char* kInvalidRequest = "유효하지 않은 배치 요청입니다.";
constexpr const char* kOutOfRange = "화면 위치나 이름이 유효한 범위를 벗어났습니다.";
const std::string kUpperDigest(64, 'A');

// An arrangement edit that passes: one connected screen, made against an
// empty desk.
DeskEdit arrangement() {
  DeskEdit e;
  e.id = "6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60";
  e.baseRevision = "empty";
  e.screens = {testing::makeScreen("mac", "U1", {0, 0, 1920, 1080})};
  return e;
}

DeskEdit namesEdit() {
  DeskEdit e = arrangement();
  e.intent = "names";
  e.screens.clear();
  e.aliases = {{"edid:1:2:3", "Desk"}};
  e.names = SharedNamesEdit{{}, {{"edid:1:2:3", "Desk"}}};
  return e;
}

Screen deferredScreen(const std::string& uuid) {
  Screen s = testing::makeScreen("mac", uuid, {0, 0, 800, 600});
  s.connected = false;
  return s;
}

TEST(DeskEditAdmissionTest, OneRowPerRule) {
  struct Case {
    const char* what;
    DeskEdit (*start)();
    std::function<void(DeskEdit&)> change;
    const char* expected;  // empty: admitted
  };
  const Case cases[] = {
      {"an arrangement", arrangement, [](DeskEdit&) {}, ""},
      {"id x", arrangement, [](DeskEdit& e) { e.id = "x"; }, "유효하지 않은 배치 요청 번호입니다."},
      {"id in braces", arrangement, [](DeskEdit& e) { e.id = "{6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60}"; },
       "유효하지 않은 배치 요청 번호입니다."},
      {"lower-case id", arrangement, [](DeskEdit& e) { e.id = "6f1c3e5a-9b2d-4c7e-8a1f-0d2b3c4e5f60"; }, ""},
      {"intent move", arrangement, [](DeskEdit& e) { e.intent = "move"; }, kInvalidRequest},
      {"names without screens", namesEdit, [](DeskEdit&) {}, ""},
      {"names that differ from the aliases", namesEdit, [](DeskEdit& e) { e.names->desired["edid:1:2:3"] = "Other"; },
       "이름 변경 내용이 일치하지 않습니다."},
      {"names out of range", namesEdit,
       [](DeskEdit& e) {
         e.aliases["edid:1:2:3"] = " ";
         e.names->desired = e.aliases;
       },
       "디스플레이 이름이 유효한 범위를 벗어났습니다."},
      {"names without the intent", namesEdit, [](DeskEdit& e) { e.intent.reset(); },
       "이름 요청 종류가 일치하지 않습니다."},
      {"settings target 5.0", arrangement,
       [](DeskEdit& e) {
         e.intent = "settings";
         e.settings = SharedSettingsEdit{};
         e.settings->desired.targetMMPerPoint = 5.0;
       },
       "유효하지 않은 크기 설정입니다."},
      {"settings target 4.99", arrangement,
       [](DeskEdit& e) {
         e.intent = "settings";
         e.settings = SharedSettingsEdit{};
         e.settings->desired.targetMMPerPoint = 4.99;
       },
       ""},
      {"settings on a names edit", namesEdit, [](DeskEdit& e) { e.settings = SharedSettingsEdit{}; },
       "설정 요청 종류가 일치하지 않습니다."},
      {"pairing edid to edid", arrangement,
       [](DeskEdit& e) {
         e.intent = "pairIdentity";
         e.oldPhysicalID = "edid:1:2:3";
         e.newPhysicalID = "edid:4:5:6";
       },
       "유효하지 않은 화면 연결 요청입니다."},
      {"pairing unregistered to edid", arrangement,
       [](DeskEdit& e) {
         e.intent = "pairIdentity";
         e.oldPhysicalID = "unregistered:mac:U9";
         e.newPhysicalID = "edid:4:5:6";
       },
       ""},
      {"offline pairing edid to unregistered", arrangement,
       [](DeskEdit& e) {
         e.intent = "pairOfflineIdentity";
         e.oldPhysicalID = "edid:4:5:6";
         e.newPhysicalID = "unregistered:mac:U9";
       },
       "유효하지 않은 화면 연결 요청입니다."},
      {"fingerprint of 63 digits", arrangement, [](DeskEdit& e) { e.observationFingerprint = std::string(63, 'a'); },
       "유효하지 않은 화면 관측 기준입니다."},
      {"full-width fingerprint", arrangement,
       [](DeskEdit& e) {
         std::string fullWidth;
         for (int i = 0; i < 64; ++i) fullWidth += "\uFF10";
         e.observationFingerprint = fullWidth;
       },
       ""},
      {"revision Empty", arrangement, [](DeskEdit& e) { e.baseRevision = "Empty"; }, kInvalidRequest},
      {"upper-case revision", arrangement, [](DeskEdit& e) { e.baseRevision = kUpperDigest; }, ""},
      {"no screens without an intent", arrangement, [](DeskEdit& e) { e.screens.clear(); }, kInvalidRequest},
      {"128 screens and deferred edits", arrangement,
       [](DeskEdit& e) {
         e.deferredEdits = std::vector<Screen>{};
         for (int i = 0; i < 127; ++i) e.deferredEdits->push_back(deferredScreen("D" + std::to_string(i)));
       },
       ""},
      {"129 screens", arrangement,
       [](DeskEdit& e) {
         for (int i = 0; i < 128; ++i) e.screens.push_back(testing::makeScreen("mac", "S" + std::to_string(i), {}));
       },
       kInvalidRequest},
      {"a deferred edit with connected absent", arrangement,
       [](DeskEdit& e) {
         e.deferredEdits = std::vector<Screen>{deferredScreen("D")};
         e.deferredEdits->front().connected.reset();
       },
       kInvalidRequest},
      {"deferred edits of a settings edit", arrangement,
       [](DeskEdit& e) {
         e.intent = "settings";
         e.settings = SharedSettingsEdit{};
         e.deferredEdits = std::vector<Screen>{deferredScreen("D")};
       },
       kInvalidRequest},
      {"two screens of one monitor", arrangement,
       [](DeskEdit& e) {
         e.screens.push_back(testing::makeScreen("mac", "U2", {1920, 0, 800, 600}));
         e.screens.back().physicalID = e.screens.front().physicalID;
       },
       kInvalidRequest},
      {"width 32768 at x -100000", arrangement,
       [](DeskEdit& e) {
         e.screens[0].frame = {-100000, 0, 32768, 1080};
       },
       ""},
      {"width 32769", arrangement, [](DeskEdit& e) { e.screens[0].frame.width = 32769; }, kOutOfRange},
      {"a non-finite local frame", arrangement,
       [](DeskEdit& e) { e.screens[0].localFrame.x = std::numeric_limits<double>::infinity(); }, kOutOfRange},
      {"alias key empty", arrangement, [](DeskEdit& e) { e.aliases[""] = "Desk"; }, kOutOfRange},
      {"alias value empty", arrangement, [](DeskEdit& e) { e.aliases["edid:1:2:3"] = ""; }, ""},
      // Each name is within its 1,024 bytes, but a control character is written as six.
      {"more than a mebibyte encoded", arrangement,
       [](DeskEdit& e) {
         for (int i = 0; i < 256; ++i) e.aliases["edid:" + std::to_string(i)] = std::string(1024, '\x01');
       },
       kOutOfRange},
  };
  for (const Case& c : cases) {
    DeskEdit edit = c.start();
    c.change(edit);
    const auto admitted = admitDeskEdit(edit);
    EXPECT_EQ(admitted ? std::string() : admitted.error().message, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw
