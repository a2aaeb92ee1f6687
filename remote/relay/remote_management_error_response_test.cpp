#include "remote/relay/remote_management_error_response.hpp"

#include <gtest/gtest.h>

#include <string>

#include "remote/relay/remote_host_enrollment.hpp"

namespace tw {
namespace {

TEST(RemoteManagementErrorResponse, MapsStatusAndErrorText) {
  struct Case {
    int status;
    std::string body;
    RemoteError expected;
  };
  const Case cases[] = {
      {400, R"({"error":"invalidRequest"})", RemoteManagementError::unsupportedShape},
      {400, R"({"error":"badThing"})", RemoteFailure::forbidden},
      {401, R"({"error":"anything"})", RemoteFailure::expired},
      {404, R"({"error":"notFound"})", RemoteManagementError::notFound},
      {404, R"({"error":"gone"})", RemoteFailure::forbidden},
      {409, R"({"error":"conflict"})", RemoteManagementError::generationConflict},
      {409, R"({"error":"other"})", RemoteFailure::forbidden},
      {410, R"({"error":"revoked"})", RemoteManagementError::revoked},
      {410, R"({"error":"expired"})", RemoteFailure::expired},
      {410, R"({"error":"other"})", RemoteFailure::forbidden},
      {503, R"({"error":"any"})", RemoteFailure::offline},
      {500, R"({"error":"any"})", RemoteFailure::forbidden},
      {302, R"({"error":"x"})", RemoteFailure::forbidden},
      // Whatever the status, a body that is not exactly {"error": text}.
      {404, R"({"error":"notFound","x":1})", RemoteFailure::protocolError},
      {503, "", RemoteFailure::protocolError},
      {401, R"({"error":1})", RemoteFailure::protocolError},
      {409, R"({"error":"conflict","error":"conflict"})", RemoteFailure::protocolError},
      {404, R"({"error":"notFound"} x)", RemoteFailure::protocolError},
      // Past 16,384 bytes the reader refuses it as too long, and that too
      // is a malformed answer.
      {400, "{\"error\":\"" + std::string(16'400, 'a') + "\"}", RemoteFailure::protocolError},
  };
  for (const auto& c : cases) {
    const RemoteError error = remoteManagementErrorResponse(c.status, c.body);
    EXPECT_EQ(error, c.expected) << c.status << " " << c.body.substr(0, 40);
  }
}

TEST(RemoteHostEnrollment, AcknowledgementIsExactlyOkTrue) {
  const auto acknowledged = [](const char* document) {
    return static_cast<bool>(RemoteHostEnrollment::requireAcknowledgement(RemoteJSON::object(document).value()));
  };
  EXPECT_TRUE(acknowledged(R"({"ok":true})"));
  for (const char* refused : {R"({"ok":1})", R"({"ok":true,"x":null})", R"({"ok":false})", R"({"ok":"true"})", "{}"}) {
    EXPECT_FALSE(acknowledged(refused)) << refused;
  }
}

}  // namespace
}  // namespace tw
