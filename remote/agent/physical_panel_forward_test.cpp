#include "remote/agent/physical_panel_forward.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/uuid_text.hpp"
#include "remote/agent/testing_physical_panel_forward.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
namespace provider = RemotePhysicalPanelProvider;
using namespace std::chrono_literals;

const PhysicalPanelError kRefused(PhysicalPanelFailure::cancelled());

using PanelForward = testing::PhysicalPanelForwardTest;

TEST_F(PanelForward, ALivePermitOfThisProcessPassesAndEveryFlawOfItsOwnIsCancelled) {
  ASSERT_TRUE(require(forwarded())) << require(forwarded()).error();

  struct Row {
    const char* name;
    std::function<PhysicalPanelRequest()> make;
  };
  const std::vector<Row> rows = {
      {"no forward authorization",
       [&] {
         auto r = forwarded();
         r.forwardAuthorization.reset();
         return r;
       }},
      {"a permit of 16,385 bytes",
       [&] {
         auto r = forwarded();
         r.forwardAuthorization->permit.resize(16'385, ' ');
         return r;
       }},
      {"a request that ended",
       [&] {
         auto r = forwarded();
         r.expiresAt = kNow - 0.5;
         return r;
       }},
      {"a user of -1", [&] { return withPermit([](auto& p) { p["userID"] = -1; }); }},
      {"a user of 4294967296", [&] { return withPermit([](auto& p) { p["userID"] = 4294967296LL; }); }},
      {"a user as text", [&] { return withPermit([](auto& p) { p["userID"] = "501"; }); }},
      {"another user",
       [&] {
         auto r = forwarded();
         r.userID += 1;
         return r;
       }},
      {"an id that names another path", [&] { return withPermit([](auto& p) { p["id"] = "../x"; }); }},
      {"an id in upper case",
       [&] { return withPermit([&](auto& p) { p["id"] = *upperCaseUuid(permit_.id); }); }},
      {"another parent", [&] { return withPermit([](auto& p) { p["parentPID"] = ::getpid() + 1; }); }},
      {"a parent beyond 32 bits", [&] { return withPermit([](auto& p) { p["parentPID"] = 4294967296LL; }); }},
      {"a deadline that passed", [&] { return withPermit([](auto& p) { p["deadline"] = kNow; }); }},
      {"a deadline that is no number", [&] { return withPermit([](auto& p) { p["deadline"] = true; }); }},
      {"another session", [&] { return withPermit([](auto& p) { p["sessionID"] = "other"; }); }},
      {"another epoch", [&] { return withPermit([](auto& p) { p["consoleEpoch"] = "AAAAAQ.1"; }); }},
      {"an authority that is no text", [&] { return withPermit([](auto& p) { p["authority"] = 7; }); }},
      {"a consent generation other than the authorization's",
       [&] {
         auto r = forwarded();
         r.forwardAuthorization->consentGeneration = "5D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5";
         return r;
       }},
      {"bytes other than the lease file's",
       [&] {
         auto r = forwarded();
         r.forwardAuthorization->permit.insert(0, " ");
         return r;
       }},
  };
  for (const Row& row : rows) {
    const auto required = require(row.make());
    ASSERT_FALSE(required) << row.name;
    EXPECT_EQ(required.error(), kRefused) << row.name << ": " << required.error();
  }

  trusted_ = false;
  EXPECT_EQ(require(forwarded()).error(), kRefused) << "an untrusted parent";
  trusted_ = true;

  // The consent lock must be there and free; a missing one is no proof.
  fs::remove(directory_ / RemoteLocalConsent::consentLockName);
  EXPECT_EQ(require(forwarded()).error(), kRefused) << "no consent lock";
  EXPECT_FALSE(fs::exists(directory_ / RemoteLocalConsent::consentLockName)) << "and none is made";
}

TEST_F(PanelForward, WhatThePermitsOwnCheckRefusesPassesOnUnchanged) {
  const auto malformed = forwarded();
  auto broken = malformed;
  broken.forwardAuthorization->permit = "{\"id\":1,\"id\":2}";
  EXPECT_EQ(require(broken).error(), PhysicalPanelError(RemoteFailure::protocolError)) << "the strict reader";
  broken.forwardAuthorization->permit = "[]";
  EXPECT_EQ(require(broken).error(), PhysicalPanelError(RemoteFailure::protocolError)) << "not an object";
  const auto undecodable = withPermit([](auto& p) { p.erase("requestDigest"); });
  ASSERT_FALSE(require(undecodable));
  EXPECT_TRUE(require(undecodable).error().remote()) << "the permit's decoding";

  struct Row {
    const char* name;
    std::function<void()> change;
  };
  std::unique_ptr<RemoteLocalConsent> consent;
  const std::vector<Row> rows = {
      {"the lease file deleted", [&] { leases_.remove(permit_.id); }},
      {"a new consent generation",
       [&] { writeState(std::string(RemoteLocalConsent::generationName), "6E1D2F30-4B5C-4D6E-9F70-8192A3B4C5D6"); }},
      {"a consent session holding the lock",
       [&] {
         auto started = RemoteLocalConsent::start(directory_.string(), [this] { return console_; });
         ASSERT_TRUE(started);
         consent = std::move(*started);
         // Its new generation put back, so that only the session itself stands in the way.
         writeState(std::string(RemoteLocalConsent::generationName), generation_);
       }},
      {"another authority",
       [&] { ASSERT_TRUE(RemoteAuthority::write(RemoteBytes::id(std::vector<uint8_t>{9}), directory_.string())); }},
      {"the console locked", [&] { console_.state = RemoteConsoleScope::State::locked; }},
  };
  for (const Row& row : rows) {
    // Everything as the setup left it, with a fresh permit.
    consent.reset();
    console_.state = RemoteConsoleScope::State::unlocked;
    writeState(std::string(RemoteLocalConsent::generationName), generation_);
    ASSERT_TRUE(RemoteAuthority::write(tag_, directory_.string()));
    issue();
    ASSERT_TRUE(require(forwarded())) << row.name;
    row.change();
    const auto required = require(forwarded());
    ASSERT_FALSE(required) << row.name;
    EXPECT_EQ(required.error(), PhysicalPanelError(RemoteFailure::expired)) << row.name << ": " << required.error();
  }
}

TEST_F(PanelForward, ASleepTestPassesOnlyWhileItsQualificationHoldsAndTheParentIsTrusted) {
  auto asked = request();
  asked.qualification = true;
  writeQualification(qualification());
  EXPECT_EQ(require(asked).error(), kRefused) << "no consent session holds the lock";

  auto consent = RemoteLocalConsent::start(directory_.string(), [this] { return console_; });
  ASSERT_TRUE(consent);
  EXPECT_TRUE(require(asked));
  trusted_ = false;
  EXPECT_EQ(require(asked).error(), kRefused) << "an untrusted parent";
  trusted_ = true;

  clock_.advance(20s);
  EXPECT_EQ(require(asked).error(), kRefused) << "the request ended";
  clock_.advance(10s);
  EXPECT_EQ(require(asked).error(), PhysicalPanelError(PhysicalPanelFailure::invalidRequest()))
      << "the qualification ended";
}

}  // namespace
}  // namespace tw
