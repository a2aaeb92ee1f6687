#include "app/input/notification_dismiss_shortcut.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/input/notification_dismiss_hot_key.hpp"
#include "platform/mac/input/hot_keys.hpp"

namespace tw {
namespace {

using platform::HotKeyID;
using platform::HotKeys;

// Hot keys kept in memory: what is registered and installed, statuses to
// answer with, and events delivered the way the event target does.
class MemoryHotKeys final : public HotKeys {
 public:
  struct Registration {
    uint32_t code = 0;
    uint32_t modifiers = 0;
    HotKeyID id;
    bool exclusive = false;
  };

  Made installHandler(Handler handler) override {
    if (installStatus != 0) return {installStatus, std::nullopt};
    handlers_.emplace_back(++last_, std::move(handler));
    return {0, last_};
  }
  void removeHandler(Reference handler) override {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == handler; });
  }
  Made registerHotKey(uint32_t keyCode, uint32_t modifiers, HotKeyID id, bool exclusive) override {
    if (registerStatus != 0) return {registerStatus, std::nullopt};
    keys[++last_] = {keyCode, modifiers, id, exclusive};
    return {0, last_};
  }
  void unregisterHotKey(Reference hotKey) override { keys.erase(hotKey); }

  // The answer of the handlers, newest first, until one handles the event.
  int32_t deliver(uint32_t kind, std::optional<HotKeyID> id = NotificationDismissHotKey::identity) {
    const auto handlers = handlers_;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
      if (it->second({kind, id}) == platform::hot_key::handled) return platform::hot_key::handled;
    }
    return platform::hot_key::eventNotHandled;
  }
  int32_t press() { return deliver(platform::hot_key::pressed); }
  int32_t release() { return deliver(platform::hot_key::released); }
  size_t handlerCount() const { return handlers_.size(); }

  int32_t installStatus = 0;
  int32_t registerStatus = 0;
  std::map<Reference, Registration> keys;

 private:
  Reference last_ = 0;
  std::vector<std::pair<Reference, Handler>> handlers_;
};

class NotificationDismissShortcutTest : public ::testing::Test {
 protected:
  std::unique_ptr<NotificationDismissShortcut> shortcut(NotificationDismissKey key = NotificationDismissKey::focus) {
    return std::make_unique<NotificationDismissShortcut>(key,
                                                         NotificationDismissShortcut::defaultRegistration(key, hotKeys_));
  }
  NotificationDismissShortcut::Action counting() {
    return [this] { ++actions_; };
  }

  MemoryHotKeys hotKeys_;
  int actions_ = 0;
};

TEST_F(NotificationDismissShortcutTest, EachKeyRegistersItsCombinationExclusivelyUnderItsOwnIdentity) {
  const struct {
    NotificationDismissKey key;
    uint32_t code;
    uint32_t modifiers;
  } cases[] = {{NotificationDismissKey::focus, 90, 0x100}, {NotificationDismissKey::controlEscape, 53, 0x1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(NotificationDismissKeyInfo::rawValue(c.key));
    EXPECT_EQ(NotificationDismissHotKey::binding(c.key), (NotificationDismissHotKey::Binding{c.code, c.modifiers}));
    auto made = shortcut(c.key);
    ASSERT_TRUE(made->start(true, counting()));
    EXPECT_TRUE(made->isRegistered());
    ASSERT_EQ(hotKeys_.keys.size(), 1u);
    const auto& registered = hotKeys_.keys.begin()->second;
    EXPECT_EQ(registered.code, c.code);
    EXPECT_EQ(registered.modifiers, c.modifiers);
    EXPECT_EQ(registered.id, (HotKeyID{platform::hotKeySignature("QVND"), 1}));
    EXPECT_TRUE(registered.exclusive);
    made->close();
    EXPECT_TRUE(hotKeys_.keys.empty());
    EXPECT_EQ(hotKeys_.handlerCount(), 0u);
  }
}

TEST_F(NotificationDismissShortcutTest, APressRunsTheActionOnceUntilTheRelease) {
  auto made = shortcut();
  ASSERT_TRUE(made->start(true, counting()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hotKeys_.press(), platform::hot_key::handled);
  EXPECT_EQ(actions_, 1);
  EXPECT_TRUE(made->held());
  EXPECT_EQ(hotKeys_.release(), platform::hot_key::handled);
  EXPECT_FALSE(made->held());
  EXPECT_EQ(made->eventCount(), 1);

  hotKeys_.press();
  hotKeys_.release();
  EXPECT_EQ(actions_, 2);
  EXPECT_EQ(made->eventCount(), 2);

  hotKeys_.release();
  EXPECT_FALSE(made->held());
  EXPECT_EQ(actions_, 2);
  EXPECT_EQ(made->eventCount(), 2);
}

TEST_F(NotificationDismissShortcutTest, EventsOfOtherHotKeysArePassedOn) {
  auto made = shortcut();
  ASSERT_TRUE(made->start(true, counting()));
  const std::optional<HotKeyID> others[] = {HotKeyID{platform::hotKeySignature("QVSL"), 1},
                                            HotKeyID{platform::hotKeySignature("QVND"), 2}, std::nullopt};
  for (const auto& id : others) {
    EXPECT_EQ(hotKeys_.deliver(platform::hot_key::pressed, id), platform::hot_key::eventNotHandled);
  }
  EXPECT_EQ(actions_, 0);
  EXPECT_EQ(made->eventCount(), 0);
  EXPECT_FALSE(made->held());
}

TEST_F(NotificationDismissShortcutTest, RefusedRegistrationsSayWhyAndLeaveNothingInstalled) {
  const struct {
    NotificationDismissKey key;
    int32_t installStatus;
    int32_t registerStatus;
    const char* message;
  } cases[] = {
      {NotificationDismissKey::controlEscape, 0, -9868, "알림 닫기 단축키 ⌃⎋를 등록하지 못했습니다 (-9868)."},
      {NotificationDismissKey::focus, 0, -9878, "알림 닫기 단축키 ⌘☾를 등록하지 못했습니다 (-9878)."},
      {NotificationDismissKey::controlEscape, -50, 0, "알림 닫기 단축키를 등록하지 못했습니다 (-50)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    hotKeys_.installStatus = c.installStatus;
    hotKeys_.registerStatus = c.registerStatus;
    auto made = shortcut(c.key);
    const auto started = made->start(true, counting());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.message);
    EXPECT_FALSE(made->isRegistered());
    EXPECT_TRUE(hotKeys_.keys.empty());
    EXPECT_EQ(hotKeys_.handlerCount(), 0u);
  }
}

TEST_F(NotificationDismissShortcutTest, StartIsRefusedWhenNotAllowedAndKeepsTheFirstAction) {
  auto made = shortcut();
  ASSERT_TRUE(made->start(false, counting()));
  EXPECT_FALSE(made->isRegistered());
  EXPECT_EQ(hotKeys_.handlerCount(), 0u);

  int second = 0;
  ASSERT_TRUE(made->start(true, counting()));
  ASSERT_TRUE(made->start(true, [&] { ++second; }));
  EXPECT_EQ(hotKeys_.keys.size(), 1u);
  hotKeys_.press();
  EXPECT_EQ(actions_, 1);
  EXPECT_EQ(second, 0);

  // Closed while held: the count stays, a press runs nothing, and a new
  // start begins with the key released.
  made->close();
  EXPECT_FALSE(made->held());
  EXPECT_EQ(hotKeys_.press(), platform::hot_key::eventNotHandled);
  EXPECT_EQ(made->eventCount(), 1);
  made->close();
  ASSERT_TRUE(made->start(true, [&] { ++second; }));
  hotKeys_.press();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(made->eventCount(), 2);
}

TEST_F(NotificationDismissShortcutTest, APressThatArrivesAfterCloseOrReleaseRunsNothing) {
  std::optional<NotificationDismissShortcut::Pressed> late;
  auto made = std::make_unique<NotificationDismissShortcut>(
      NotificationDismissKey::focus,
      [&](NotificationDismissShortcut::Pressed pressed) -> Expected<NotificationDismissShortcut::Unregister, QuorvaneError> {
        late = pressed;
        return NotificationDismissShortcut::Unregister([] {});
      });
  ASSERT_TRUE(made->start(true, counting()));
  ASSERT_TRUE(late);
  made->close();
  (*late)(true);
  EXPECT_EQ(actions_, 0);
  EXPECT_EQ(made->eventCount(), 0);

  made.reset();
  (*late)(true);
  EXPECT_EQ(actions_, 0);
}

TEST_F(NotificationDismissShortcutTest, ARegisteredShortcutDroppedWithoutCloseUnregistersItsKey) {
  auto made = shortcut();
  ASSERT_TRUE(made->start(true, counting()));
  made.reset();
  EXPECT_TRUE(hotKeys_.keys.empty());
  EXPECT_EQ(hotKeys_.handlerCount(), 0u);
  EXPECT_EQ(hotKeys_.press(), platform::hot_key::eventNotHandled);
  EXPECT_EQ(actions_, 0);
}

}  // namespace
}  // namespace tw
