#include "dispatcher/control_publication_admission.hpp"

#include <gtest/gtest.h>

#include "dispatcher/testing_publication.hpp"

namespace tw {
namespace {

using testing::PublicationTest;
using testing::makeScreen;

class PublicationAdmission : public PublicationTest {
 protected:
  Expected<void, RemoteError> grantCheck(const RemoteCommand& command, const RemoteExecutionContext& granted) {
    return requirePublicationGrant(command, granted, *model_, clock_);
  }
  Expected<void, RemoteError> grantCheck(const RemoteCommand& command, const ControlSharedGrant& shared) {
    return grantCheck(command, grantedContext(shared));
  }

  ControlPublicationAdmission admission() {
    ControlPublicationAdmission admission;
    admission.allowed = [this] { return allowed_; };
    admission.deskAvailable = [this] { return available_; };
    admission.hold = [this](std::string transaction) { held_.push_back(std::move(transaction)); };
    admission.sources = sources();
    return admission;
  }

  Expected<ControlPublicationAdmitted, RemoteError> admit(const RemoteCommand& command,
                                                          std::optional<ControlPublicationAdmission> given = {}) {
    auto result = start(admitPublication(command, grantedContext(), QPointer<QuorvaneModel>(model_.get()),
                                         given ? std::move(*given) : admission()));
    drain();
    EXPECT_TRUE(result->has_value()) << "the admission did not end";
    if (!result->has_value()) return Unexpected{RemoteError(RemoteFailure::indeterminate)};
    return std::move(**result);
  }

  bool allowed_ = true;
  bool available_ = true;
  std::vector<std::string> held_;
};

TEST_F(PublicationAdmission, AdmitsEveryApprovalActionUnderAFullGrant) {
  ControlSharedGrant shared = grant();
  shared.workIdentity = registeredIdentity();
  shared.expiresAt = platform::unixSeconds(clock_) + 1;  // one second left
  for (const auto& command : {setDisplay(), setLayout(), setSize("setTextSize"), setSize("setIndividualSize"), rotate(),
                              startAgentMode()}) {
    SCOPED_TRACE(command.action);
    EXPECT_TRUE(grantCheck(command, shared));
  }
}

TEST_F(PublicationAdmission, RefusesAGrantThatFallsShortAsForbidden) {
  struct Case {
    const char* name;
    std::function<void(ControlSharedGrant&, RemoteExecutionContext&)> change;
    RemoteCommand command = setDisplay();
  };
  const int64_t now = platform::unixSeconds(clock_);
  const std::filesystem::path link = std::filesystem::path(root_.path().toStdString()) / "storage-link";
  std::filesystem::create_directory_symlink(storage_, link);
  const std::vector<Case> cases = {
      {"no shared grant", [](auto&, auto& granted) { granted.sharedGrant.reset(); }},
      {"expiring this second", [&](auto& grant, auto&) { grant.expiresAt = now; }},
      {"expired", [&](auto& grant, auto&) { grant.expiresAt = now - 60; }},
      {"the action not granted", [](auto& grant, auto&) { grant.actions.erase("setDisplay"); }},
      {"no screens", [](auto& grant, auto&) { grant.screens.clear(); }},
      {"no inventory publication", [](auto& grant, auto&) { grant.publications.erase("inventory"); }},
      {"no size publication", [](auto& grant, auto&) { grant.publications.erase("size"); }},
      {"the layout read missing", [](auto& grant, auto&) { grant.reads.erase("layout"); }, setLayout()},
      {"the size read missing", [](auto& grant, auto&) { grant.reads.erase("size"); }, setSize("setIndividualSize")},
      {"another actor", [](auto& grant, auto&) { grant.actorID = "actor-2"; }},
      {"another consent generation", [](auto& grant, auto&) { grant.consentGeneration = "generation-2"; }},
      {"no consent generation in the context", [](auto&, auto& granted) { granted.consentGeneration.reset(); }},
      {"the storage through a link", [&](auto& grant, auto&) { grant.storage = link.string(); }},
      {"the storage's parent folder",
       [&](auto& grant, auto&) { grant.storage = std::filesystem::path(grant.storage).parent_path().string(); }},
      {"the storage with a trailing separator", [](auto& grant, auto&) { grant.storage += "/"; }},
      {"another profile", [](auto& grant, auto&) { grant.profileName = "다른 책상"; }},
      {"agent mode without a work identity", [](auto&, auto&) {}, startAgentMode()},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ControlSharedGrant shared = grant();
    RemoteExecutionContext granted = grantedContext(std::nullopt);
    each.change(shared, granted);
    if (std::string_view(each.name) != "no shared grant") granted.sharedGrant = shared;
    EXPECT_EQ(grantCheck(each.command, granted).error(), RemoteFailure::forbidden);
  }
}

TEST_F(PublicationAdmission, NeedsEveryConnectedDisplayOfThisMacWhateverItGrantsElsewhere) {
  std::vector<Screen> screens = local_;
  for (const char* uuid : {"B1", "B2"}) screens.push_back(makeScreen("mac-b", uuid, Frame{0, 1080, 1920, 1080}));
  Screen unplugged = makeScreen(kDevice, uuidAt(5), Frame{0, 0, 800, 600});
  unplugged.connected = false;
  screens.push_back(unplugged);
  Screen unaddressed = makeScreen("mac-c", "C1", Frame{0, 0, 800, 600});  // in no address table
  screens.push_back(unaddressed);
  model_->screens = screens;
  model_->addresses["mac-b"] = "b.sim";

  ControlSharedGrant shared = grant();
  EXPECT_TRUE(grantCheck(setDisplay(), shared)) << "a disconnected display and other Macs' need not be granted";
  shared.screens = {"mac-b/B1", "mac-b/B2", screenID(0)};
  EXPECT_EQ(grantCheck(setDisplay(), shared).error(), RemoteFailure::forbidden);
}

TEST_F(PublicationAdmission, TakesTheTransactionUnderTheControlTokensID) {
  const auto admitted = admit(setLayout());
  ASSERT_TRUE(admitted) << admitted.error();
  const std::string id = scope_->id();
  EXPECT_EQ(admitted->transaction, id);
  EXPECT_EQ(held_, std::vector<std::string>{id});
  EXPECT_EQ(model_->remoteTransactionID, id);
  EXPECT_TRUE(model_->busy);
  EXPECT_TRUE(model_->processingDeskRequest);
  ASSERT_TRUE(model_->remoteProfileTarget);
  EXPECT_EQ(model_->remoteProfileTarget->name, model_->profileName.get());
  EXPECT_EQ(model_->remoteProfileTarget->base, std::filesystem::weakly_canonical(storage_));
  ASSERT_TRUE(model_->remoteCommitAdmission);
  EXPECT_EQ(model_->remoteCommitAdmission().error(), ModelError(RemoteFailure::busy));
  ASSERT_TRUE(admitted->context.publicationPlan);
  EXPECT_EQ(admitted->context.publicationPlan->action, "setLayout");
  // The owner's own routing carries the execution's requests while it holds
  // the transaction.
  EXPECT_EQ(operations(), std::vector<std::string>{"inventory"});
}

TEST_F(PublicationAdmission, IsBusyWhileTheMacCannotTakeTheActionAndExpiredWithoutALiveToken) {
  allowed_ = false;
  EXPECT_EQ(admit(setDisplay()).error(), RemoteFailure::busy);
  allowed_ = true;
  available_ = false;
  EXPECT_EQ(admit(setDisplay()).error(), RemoteFailure::busy);
  available_ = true;
  model_->remoteTransactionID = "another";
  EXPECT_EQ(admit(setDisplay()).error(), RemoteFailure::busy);
  EXPECT_EQ(model_->remoteTransactionID, "another");
  model_->remoteTransactionID.reset();

  auto tokenless = admission();
  tokenless.sources.control = {};
  EXPECT_EQ(admit(setDisplay(), std::move(tokenless)).error(), RemoteFailure::expired);
  auto closed = admission();
  scope_.reset();  // closes the token the sources carry
  EXPECT_EQ(admit(setDisplay(), std::move(closed)).error(), RemoteFailure::expired);

  EXPECT_TRUE(held_.empty());
  EXPECT_FALSE(model_->busy);
  EXPECT_FALSE(model_->processingDeskRequest);
  EXPECT_TRUE(routed_.empty()) << "nothing asked of the helper";
}

TEST_F(PublicationAdmission, FailsExpiredWhenTheTransactionChangedWhileThePublicationWasMade) {
  duringRead_ = [this](const std::string&) { model_->remoteTransactionID = "desk-request"; };
  EXPECT_EQ(admit(setDisplay()).error(), RemoteFailure::expired);
  EXPECT_EQ(model_->remoteTransactionID, "desk-request");
  EXPECT_EQ(held_.size(), 1u) << "the taken transaction stays with the execution to give back";
}

}  // namespace
}  // namespace tw
