#include "dispatcher/native_issuing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dispatcher/testing_native_issuing.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

class NativePermitIssueTest : public testing::NativeIssuingTest {
 protected:
  static DeskProfileTarget target() {
    DeskProfileTarget value;
    value.name = "작업실";
    value.device = 64'769;
    value.inode = 4'242;
    value.preferences = R"({"selectedProfile":"작업실"})";
    return value;
  }
};

TEST(NativeRequestDigest, CoversTheIdentifierAndTheSortedArgumentsWithTheSolidusEscaped) {
  RemoteJSON::Object args;
  args["path"] = "a/b";
  args["count"] = 3;
  args["scale"] = 1.5;
  const std::string expected = R"(ID-1{"count":3,"path":"a\/b","scale":1.5})";
  EXPECT_EQ(nativeRequestDigest("ID-1", args).value(),
            RemoteBytes::id({reinterpret_cast<const uint8_t*>(expected.data()), expected.size()}));

  const std::string id = nativeRequestIdentifier();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
  EXPECT_NE(id, nativeRequestIdentifier());
}

TEST_F(NativePermitIssueTest, EachPermitCoversAFreshRequestAndLivesAsAPrivateLeaseFile) {
  auto& model = make();
  const RemoteJSON::Object args{{"x", 1}};
  const auto first = await(issueNativePermit(issuing(&model), context(), args, false));
  const auto second = await(issueNativePermit(issuing(&model), context(), args, false));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->requestDigest, second->requestDigest);
  EXPECT_EQ(first->authority, agentToken());
  EXPECT_EQ(refreshes_, 2);

  // issue never removes a lease: that is the execution's exit.
  EXPECT_EQ(liveLeases().size(), 2u);
  struct stat folder {};
  struct stat file {};
  ASSERT_EQ(::stat(leaseFolder().c_str(), &folder), 0);
  ASSERT_EQ(::stat((leaseFolder() / first->id).c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(NativePermitIssueTest, TheProfileGuardComesOnlyOnRequestAndOnlyFromTheOwnersTarget) {
  auto& model = make();
  const auto unguarded = await(issueNativePermit(issuing(&model), context(), {}, true));
  ASSERT_TRUE(unguarded) << unguarded.error();
  EXPECT_FALSE(unguarded->profileGuard);

  model.remoteProfileTarget = target();
  const auto declined = await(issueNativePermit(issuing(&model), context(), {}, false));
  ASSERT_TRUE(declined) << declined.error();
  EXPECT_FALSE(declined->profileGuard);

  const auto guarded = await(issueNativePermit(issuing(&model), context(), {}, true));
  ASSERT_TRUE(guarded) << guarded.error();
  ASSERT_TRUE(guarded->profileGuard);
  EXPECT_EQ(*guarded->profileGuard, RemoteProfileGuard::of(target()));
  EXPECT_EQ(guarded->profileGuard->name, "작업실");
  EXPECT_EQ(guarded->profileGuard->storageDevice, 64'769u);
  EXPECT_EQ(guarded->profileGuard->storageInode, 4'242u);
  EXPECT_EQ(guarded->profileGuard->preferencesDigest, target().preferencesDigest());
  EXPECT_FALSE(guarded->profileGuard->profileDigest);
}

TEST_F(NativePermitIssueTest, WithoutAuthorityOrARefreshedContextNothingIsIssued) {
  auto& model = make();
  authorityAnswers_ = false;
  const auto offline = await(issueNativePermit(issuing(&model), context(), {{"x", 1}}, false));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), RemoteFailure::offline);
  EXPECT_EQ(refreshes_, 0);
  EXPECT_FALSE(std::filesystem::exists(leaseFolder()));

  authorityAnswers_ = true;
  refusal_ = RemoteError(RemoteFailure::authenticationRequired);
  const auto refused = await(issueNativePermit(issuing(&model), context(), {{"x", 1}}, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteFailure::authenticationRequired);
  EXPECT_TRUE(liveLeases().empty());
}

}  // namespace
}  // namespace tw
