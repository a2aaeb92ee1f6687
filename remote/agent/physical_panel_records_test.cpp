#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_request.hpp"
#include "remote/agent/physical_panel_result.hpp"

namespace tw {
namespace {

json::Json requestObject() {
  return json::Json::parse(R"({"userID":501,"sessionID":"s","sessionEpoch":"e","auditID":100007,
      "profileRevision":"r","workDisplayUUID":"W","panels":[{"uuid":"A","mode":2}],
      "locallyQualified":[{"uuid":"A","mode":2},{"uuid":"B","mode":4}],"expiresAt":1700000000.25,
      "readOnly":false,"qualification":false})");
}

Expected<PhysicalPanelRequest> decodeRequest(const json::Json& j) { return json::decodeValue<PhysicalPanelRequest>(j); }

TEST(PhysicalPanelRecords, ModesDecodeOnlyFromOneTwoAndFour) {
  const std::pair<const char*, std::optional<PhysicalPanelPower>> cases[] = {
      {"1", PhysicalPanelPower::on},
      {"2", PhysicalPanelPower::standby},
      {"4", PhysicalPanelPower::softOff},
      {"0", std::nullopt},
      {"3", std::nullopt},
      {"5", std::nullopt},
      {"65537", std::nullopt},
      {"-1", std::nullopt},
      {"2.5", std::nullopt},
      {"true", std::nullopt},
      {"\"2\"", std::nullopt},
  };
  for (const auto& [mode, expected] : cases) {
    const auto choice = json::decode<PhysicalPanelChoice>(std::string(R"({"uuid":"A","mode":)") + mode + "}");
    ASSERT_EQ(choice.hasValue(), expected.has_value()) << mode;
    if (expected) {
      EXPECT_EQ(choice->mode, *expected) << mode;
    }
  }
}

TEST(PhysicalPanelRecords, RequestRoundTripsInFieldOrderWithoutAbsentAuthorization) {
  const auto request = decodeRequest(requestObject());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->expiresAt, 1700000000.25);
  EXPECT_FALSE(request->forwardAuthorization);
  EXPECT_EQ(json::encode(*request),
            R"({"userID":501,"sessionID":"s","sessionEpoch":"e","auditID":100007,"profileRevision":"r",)"
            R"("workDisplayUUID":"W","panels":[{"uuid":"A","mode":2}],)"
            R"("locallyQualified":[{"uuid":"A","mode":2},{"uuid":"B","mode":4}],"expiresAt":1700000000.25,)"
            R"("readOnly":false,"qualification":false})");

  auto withNull = requestObject();
  withNull["forwardAuthorization"] = nullptr;
  const auto nulled = decodeRequest(withNull);
  ASSERT_TRUE(nulled) << nulled.error();
  EXPECT_EQ(*nulled, *request);
}

TEST(PhysicalPanelRecords, ForwardAuthorizationCarriesThePermitAsStandardBase64) {
  auto object = requestObject();
  // Bytes whose base64 holds both '+' and '/', the letters base64url replaces.
  object["forwardAuthorization"] = {{"permit", "+/8A"}, {"consentGeneration", "g1"}};
  const auto request = decodeRequest(object);
  ASSERT_TRUE(request) << request.error();
  ASSERT_TRUE(request->forwardAuthorization);
  EXPECT_EQ(request->forwardAuthorization->permit, std::string("\xfb\xff\x00", 3));
  EXPECT_EQ(json::Coding<PhysicalPanelRequest>::encode(*request)["forwardAuthorization"],
            (json::Json{{"permit", "+/8A"}, {"consentGeneration", "g1"}}));

  for (const char* permit : {"-_8A", "+/8", "+/8A=", "+/ 8A", "e30", "*", "e3==", "e30=\n"}) {
    object["forwardAuthorization"]["permit"] = permit;
    const auto refused = decodeRequest(object);
    ASSERT_FALSE(refused) << permit;
    EXPECT_EQ(refused.error(), "forwardAuthorization.permit: expected standard base64") << permit;
  }
  object["forwardAuthorization"]["permit"] = "";
  EXPECT_TRUE(decodeRequest(object));
}

TEST(PhysicalPanelRecords, RequestFieldsAreCheckedForPresenceAndType) {
  struct Case {
    const char* key;
    json::Json value;  // null means: the key is removed
    bool decodes;
  };
  const Case cases[] = {
      {"userID", 4294967295u, true},
      {"userID", 4294967296u, false},
      {"userID", -1, false},
      {"userID", 1.5, false},
      {"auditID", 4294967295u, true},
      {"auditID", 4294967296u, false},
      {"auditID", true, false},
      {"locallyQualified", nullptr, false},
      {"panels", nullptr, false},
      {"readOnly", 1, false},
      {"qualification", 0, false},
      {"qualification", nullptr, false},
      {"expiresAt", "1700000000", false},
      {"sessionEpoch", 7, false},
      // Presence and types only: an empty list and a past expiry are the lease's to refuse.
      {"panels", json::Json::array(), true},
      {"expiresAt", -5.5, true},
      {"unknownKey", 1, true},
  };
  for (const auto& c : cases) {
    auto object = requestObject();
    if (c.value.is_null()) {
      object.erase(c.key);
    } else {
      object[c.key] = c.value;
    }
    EXPECT_EQ(decodeRequest(object).hasValue(), c.decodes) << c.key << " = " << c.value.dump();
  }
}

TEST(PhysicalPanelRecords, NonFiniteExpiryCannotBeEncoded) {
  auto request = *decodeRequest(requestObject());
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    request.expiresAt = bad;
    EXPECT_THROW(json::encode(request), json::EncodeError);
  }
}

TEST(PhysicalPanelRecords, ResultLeavesOutAnAbsentReason) {
  const PhysicalPanelResult ended{"ended", {"A"}, {}, std::nullopt};
  EXPECT_EQ(json::encode(ended), R"({"state":"ended","panels":["A"],"recoveryFailures":[]})");
  EXPECT_EQ(json::decode<PhysicalPanelResult>(json::encode(ended)).value(), ended);
  EXPECT_EQ(json::decode<PhysicalPanelResult>(R"({"state":"ended","panels":["A"],"recoveryFailures":[],"reason":null})")
                .value(),
            ended);

  const PhysicalPanelResult failed{"recoveryFailed", {"A", "B"}, {"B"}, "deinit"};
  EXPECT_EQ(json::encode(failed),
            R"({"state":"recoveryFailed","panels":["A","B"],"recoveryFailures":["B"],"reason":"deinit"})");
  EXPECT_EQ(json::decode<PhysicalPanelResult>(json::encode(failed)).value(), failed);
  EXPECT_FALSE(json::decode<PhysicalPanelResult>(R"({"state":"ended","panels":["A"]})"));

  EXPECT_EQ(json::decode<PhysicalPanelWorkState>(R"({"uuid":"W","fingerprint":"f"})").value(),
            (PhysicalPanelWorkState{"W", "f"}));
  EXPECT_FALSE(json::decode<PhysicalPanelWorkState>(R"({"uuid":"W"})"));
}

TEST(PhysicalPanelRecords, ChoicesCompareUuidTextExactly) {
  EXPECT_NE((PhysicalPanelChoice{"abc-1", PhysicalPanelPower::standby}),
            (PhysicalPanelChoice{"ABC-1", PhysicalPanelPower::standby}));
  EXPECT_NE((PhysicalPanelChoice{"A", PhysicalPanelPower::standby}),
            (PhysicalPanelChoice{"A", PhysicalPanelPower::softOff}));
  EXPECT_EQ((PhysicalPanelChoice{"A", PhysicalPanelPower::softOff}),
            (PhysicalPanelChoice{"A", PhysicalPanelPower::softOff}));
}

TEST(PhysicalPanelRecords, FailureTextForms) {
  EXPECT_EQ(PhysicalPanelFailure::readback("ABC").text(), "readback(\"ABC\")");
  EXPECT_EQ(PhysicalPanelFailure::unsupported("IOAV").text(), "unsupported(\"IOAV\")");
  EXPECT_EQ(PhysicalPanelFailure::cancelled().text(), "cancelled");
  EXPECT_EQ(PhysicalPanelFailure::workDisplayChanged().text(), "workDisplayChanged");
  EXPECT_EQ(PhysicalPanelError(PhysicalPanelFailure::invalidRequest()).text(), "invalidRequest");
  EXPECT_EQ(PhysicalPanelError(PhysicalPanelBeginFailure{"readback(\"B\")", {}}).text(), "readback(\"B\")");
  EXPECT_EQ(PhysicalPanelError(RemoteFailure::forbidden).text(), "forbidden");
  // A platform error's message may carry request bytes: only its code is written.
  EXPECT_EQ(PhysicalPanelError(RemoteError(RemoteError::Platform{"open {\"permit\":...}: denied"})).text(),
            "indeterminate");
}

}  // namespace
}  // namespace tw
