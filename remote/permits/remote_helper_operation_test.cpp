#include "remote/permits/remote_helper_operation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {
namespace {

// A request with every field, its keys out of order, the way another process
// may write it.
const char* const kRequestWithEveryField =
    R"({"token":"T","operation":"applyLocal","protocolVersion":2,)"
    R"("origins":[{"uuid":"B","x":-1920,"y":0},{"uuid":"A","x":0,"y":0}],)"
    R"("expectedOrigins":[{"uuid":"A","x":0,"y":0}],)"
    R"("links":[[{"device":"a","display":"1","anchor":{"edge":"right","offset":0.5}},)"
    R"({"device":"b","display":"2","anchor":{"edge":"left","offset":0.25}}]],"plannedLinks":[],)"
    R"("deskEdit":{"id":"I","baseRevision":"empty","screens":[],"aliases":{"z":"Z","a":"A"}},)"
    R"("settingsChanges":[{"displayUUID":"A","modeID":3,"role":"mirror","mirrorSourceUUID":"B/C"}],)"
    R"("settingsCommitImmediately":true,"expectedSettings":{"b":"2","a":"1"},)"
    R"("macPowerChange":{"machineID":"M","field":"screenSaver","expected":{"seconds":300},"desired":{"seconds":60}},)"
    R"("rotationChange":{"action":"rotate","displayUUID":"A","displayID":2,"degrees":90},)"
    R"("expectedRotation":{"machineID":"M","displays":[{"uuid":"A","number":2,"degrees":0}]},)"
    R"("shortcuts":{"fields":{}}})";

const char* const kOperationPermit =
    R"({"id":"00000000-0000-4000-8000-000000000000","parentPID":4242,"deadline":1800000030,"userID":501,)"
    R"("sessionID":"S","authority":"A","requestDigest":"D","localAuthorityID":"L","monotonicDeadline":12.5})";

std::string issuedCanonical(const std::string& text) {
  return RemoteCanonicalJSON::encode(nlohmann::json::parse(text)).value();
}

TEST(RemoteHelperOperationTest, TheDigestOfADecodedRequestIsTheIssuersDigest) {
  auto request = json::decode<RPCRequest>(kRequestWithEveryField);
  ASSERT_TRUE(request) << request.error();
  const std::string issued = issuedCanonical(kRequestWithEveryField);
  EXPECT_EQ(RemoteCanonicalJSON::encode(nlohmann::json(request->toJson())).value(), issued);

  const auto digest = RemoteHelperOperation::digest(*request);
  ASSERT_TRUE(digest);
  const auto* bytes = reinterpret_cast<const uint8_t*>(issued.data());
  EXPECT_EQ(*digest, RemoteBytes::id({bytes, issued.size()}));
  EXPECT_EQ(digest->size(), 43u);
  EXPECT_EQ(issued.find("\\/"), std::string::npos);  // the solidus stays plain

  RPCRequest changed = *request;
  changed.origins->front().x += 1;
  EXPECT_NE(RemoteHelperOperation::digest(changed).value(), *digest);
}

TEST(RemoteHelperOperationTest, DecodesBothRecordsInAnyOrderAndIgnoresOtherKeys) {
  const std::string text = std::string(R"({"extra":[1],"permit":)") + kOperationPermit +
                           R"(,"request":{"operation":"snapshot","protocolVersion":2}})";
  auto operation = json::decode<RemoteHelperOperation>(text);
  ASSERT_TRUE(operation) << operation.error();
  EXPECT_EQ(operation->request.operation, "snapshot");
  EXPECT_EQ(operation->permit.parentPID, 4242);
  EXPECT_EQ(operation->permit.localAuthorityID, "L");

  auto again = json::decode<RemoteHelperOperation>(json::encode(*operation));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->permit, operation->permit);
  EXPECT_EQ(again->request.toJson(), operation->request.toJson());

  for (const std::string& bad :
       {std::string(R"({"request":{"operation":"x"}})"), std::string(R"({"permit":)") + kOperationPermit + "}",
        std::string(R"({"request":{"operation":"x"},"permit":{}})"),
        std::string(R"({"request":[],"permit":)") + kOperationPermit + "}"}) {
    EXPECT_FALSE(json::decode<RemoteHelperOperation>(bad)) << bad;
  }
}

}  // namespace
}  // namespace tw
