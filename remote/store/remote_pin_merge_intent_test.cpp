#include "remote/store/remote_pin_merge_intent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/runtime/files/testing_files.hpp"
#include "remote/native/remote_admission.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "remote/store/remote_pin_merge_intent_store.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr char kOperation[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr char kOldTag[] = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";
constexpr char kNewTag[] = "BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgY";
constexpr char kOldHash[] = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc";
constexpr char kNewHash[] = "CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg";
constexpr char kPending[] = "p1.gn-HvzJO6zU5eumg9zM_l1zNdT9-RU1bSp3iT1CFTt0";

RemotePinMergeIntent vectorIntent() {
  return RemotePinMergeIntent::create(kOperation, kOldTag, kNewTag, kOldHash, kNewHash).value();
}

class PinMergeIntentStoreTest : public ::testing::Test {
 protected:
  std::string directory() const { return temporary_.path().toStdString() + "/state"; }
  fs::path intentFile() const { return fs::path(directory()) / "remote-pin-merge-intent-v1.production.json"; }
  RemotePinMergeIntentStore store() const { return RemotePinMergeIntentStore(directory()); }
  void writeIntentText(const std::string& text) const {
    fs::create_directories(directory());
    std::ofstream(intentFile(), std::ios::binary | std::ios::trunc) << text;
    ::chmod(intentFile().c_str(), 0600);
  }
  size_t temporaryFiles() const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(directory())) {
      count += entry.path().filename().string().starts_with(".pin-merge-") ? 1 : 0;
    }
    return count;
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  QTemporaryDir temporary_;
};

TEST_F(PinMergeIntentStoreTest, PendingTagVectorAndFileForm) {
  const auto intent = vectorIntent();
  EXPECT_EQ(intent.pendingTag, kPending);
  ASSERT_TRUE(store().write(intent, nullptr));
  EXPECT_EQ(testing::fileContents(intentFile()),
            std::string(R"({"newRecordHash":")") + kNewHash + R"(","newTag":")" + kNewTag + R"(","oldRecordHash":")" +
                kOldHash + R"(","oldTag":")" + kOldTag + R"(","operation":")" + kOperation +
                R"(","pendingTag":")" + kPending + R"(","v":1})");
  EXPECT_EQ(testing::fileStatus(intentFile()).st_mode & 07777, 0600u);
  EXPECT_EQ(store().read().value(), intent);
}

TEST_F(PinMergeIntentStoreTest, AnIntentThatChangesNothingIsRefused) {
  EXPECT_EQ(RemotePinMergeIntent::create(kOperation, kOldTag, kNewTag, kOldHash, kOldHash).error(),
            RemoteFailure::storage);
  EXPECT_EQ(RemotePinMergeIntent::create(kOperation, kOldTag, kOldTag, kOldHash, kNewHash).error(),
            RemoteFailure::storage);
  EXPECT_EQ(RemotePinMergeIntent::create("1B4E28BA-2FA1-41D2-883F-0016D3CCA427", kOldTag, kNewTag, kOldHash, kNewHash)
                .error(),
            RemoteFailure::storage);
}

TEST_F(PinMergeIntentStoreTest, ReadRefusesEveryFileThatIsNotTheStrictForm) {
  const std::string good = vectorIntent().encode().value();
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    RemoteFailure expected;
  };
  const Case cases[] = {
      {"hand-edited pending tag", replaced(kPending, std::string("p1.") + kOldTag), RemoteFailure::storage},
      {"an eighth key", replaced(R"("v":1)", R"("v":1,"x":1)"), RemoteFailure::protocolError},
      {"no v", replaced(R"(,"v":1)", ""), RemoteFailure::protocolError},
      {"v 2", replaced(R"("v":1)", R"("v":2)"), RemoteFailure::storage},
      {"v 1.0", replaced(R"("v":1)", R"("v":1.0)"), RemoteFailure::storage},
      {"2,049 bytes", good + std::string(2049 - good.size(), ' '), RemoteFailure::storage},
      {"empty", "", RemoteFailure::storage},
  };
  for (const auto& c : cases) {
    writeIntentText(c.text);
    const auto read = store().read();
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.expected) << c.name;
  }
  fs::remove(intentFile());
  EXPECT_EQ(store().read().value(), std::nullopt);
}

TEST_F(PinMergeIntentStoreTest, WriteAndRemoveKeepTheStoredIntentUnlessItIsExactlyTheirs) {
  const auto first = vectorIntent();
  ASSERT_TRUE(store().write(first, nullptr));
  const auto second = RemotePinMergeIntent::create("2c5f39cb-3ab2-42e3-994f-1127e4dda538", kOldTag, kNewTag,
                                                   kOldHash, kNewHash)
                          .value();
  EXPECT_EQ(store().write(second, nullptr).error(), RemoteFailure::conflict);
  EXPECT_EQ(store().remove(second).error(), RemoteFailure::conflict);
  EXPECT_EQ(store().read().value(), first);
  ASSERT_TRUE(store().remove(first));
  EXPECT_FALSE(fs::exists(intentFile()));
  EXPECT_EQ(store().remove(first).error(), RemoteFailure::conflict);

  const auto refused = store().write(first, [] { return Expected<void, RemoteError>(Unexpected{RemoteError(RemoteFailure::busy)}); });
  EXPECT_EQ(refused.error(), RemoteFailure::busy);
  EXPECT_FALSE(fs::exists(intentFile()));
  EXPECT_EQ(temporaryFiles(), 0u);
}

}  // namespace
}  // namespace tw
