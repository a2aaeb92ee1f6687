#include "dispatcher/display_settings_action.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/testing_display_settings.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

RemoteJSON::Value changesFor(size_t count) {
  RemoteJSON::Value changes = RemoteJSON::Value::array();
  for (size_t index = 0; index < count; ++index) {
    changes.push_back({{"displayUUID", "00000000-0000-4000-8000-" + std::to_string(100000000000 + index)},
                       {"modeID", 7}});
  }
  return changes;
}

RemoteJSON::Value expectedFor(size_t count) {
  RemoteJSON::Value expected = RemoteJSON::Value::object();
  for (size_t index = 0; index < count; ++index) expected["mac-a/U" + std::to_string(index)] = std::string(64, 'a');
  return expected;
}

TEST(DisplayChangeArgumentsTest, RefusesMalformedArgumentsBeforeTheHelperHearsOfThem) {
  const auto change = [](RemoteJSON::Value fields) { return RemoteJSON::Value::array({std::move(fields)}); };
  const struct {
    const char* name;
    RemoteJSON::Object arguments;
  } rows[] = {
      {"33 changes", {{"changes", changesFor(33)}, {"expected", expectedFor(1)}}},
      {"33 expected entries", {{"changes", changesFor(1)}, {"expected", expectedFor(33)}}},
      {"an empty changes list", {{"changes", RemoteJSON::Value::array()}, {"expected", expectedFor(1)}}},
      {"no expected", {{"changes", changesFor(1)}}},
      {"an empty expected", {{"changes", changesFor(1)}, {"expected", RemoteJSON::Value::object()}}},
      {"an expected digest that is no text", {{"changes", changesFor(1)}, {"expected", {{"mac-a/U0", 1}}}}},
      {"a change that is no dictionary", {{"changes", {"U1"}}, {"expected", expectedFor(1)}}},
      {"two changes for one display",
       {{"changes", {{{"displayUUID", "U1"}, {"modeID", 1}}, {{"displayUUID", "U1"}, {"role", "main"}}}},
        {"expected", expectedFor(1)}}},
      {"a change with the key displayID",
       {{"changes", change({{"displayUUID", "U1"}, {"displayID", 3}})}, {"expected", expectedFor(1)}}},
      {"a change without its display", {{"changes", change({{"modeID", 3}})}, {"expected", expectedFor(1)}}},
      {"a display that is no text", {{"changes", change({{"displayUUID", 5}})}, {"expected", expectedFor(1)}}},
  };
  for (const auto& row : rows) {
    const auto read = DisplayChangeArguments::read(row.arguments);
    ASSERT_FALSE(read) << row.name;
    EXPECT_EQ(read.error(), RemoteFailure::protocolError) << row.name;
  }

  const auto text = DisplayChangeArguments::read(
      {{"changes", change({{"displayUUID", "U1"}, {"modeID", "x"}})}, {"expected", expectedFor(1)}});
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().failure()) << "the decoder's own error, not a remote failure code";

  const auto read = DisplayChangeArguments::read(
      {{"changes", {{{"displayUUID", "U1"}, {"modeID", 4}, {"modeKey", "1920x1080@3840x2160"}},
                    {{"displayUUID", "U2"}, {"role", "mirror"}, {"mirrorSourceUUID", "U1"}}}},
       {"expected", expectedFor(32)}});
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->changes.size(), 2u);
  EXPECT_EQ(read->changes[0].modeID, 4u);
  EXPECT_EQ(read->changes[1].mirrorSourceUUID, "U1");
  EXPECT_EQ(read->expected.size(), 32u);
}

// "setDisplay" through the dispatcher's frame with a scripted helper: the
// permitted preview is a stand-in program that answers what the test put
// beside it and keeps what it was given; finalize and cancel go through the
// model's scripted route.
class SetDisplayScripted : public DisplaySettingsTest {
 protected:
  void SetUp() override {
    DisplaySettingsTest::SetUp();
    helper_ = fs::path(root_.path().toStdString()) / "preview-helper";
    {
      std::ofstream script(helper_);
      script << "#!/bin/sh\ncat >> \"$0.input\"\necho >> \"$0.input\"\ncat \"$0.reply\"\n";
    }
    ::chmod(helper_.c_str(), 0700);
    model_ = std::make_unique<QuorvaneModel>(helper_.string(), storage_, std::nullopt, false, ModelTest::environment());
    useDisplays(2);
    answers_[""] = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      if (request.operation == "inventory") co_return inventoryReply();
      if (request.token) tokens_.push_back(*request.token);
      if (request.operation == "finalizeDisplaySettings") {
        if (finalizeFailure_) co_return Unexpected{*finalizeFailure_};
        co_return finalizeReply_;
      }
      co_return RPCResponse{.ok = true};
    };
    finalizeReply_.ok = true;
    std::vector<DisplaySettingsInventory> displays;
    for (const auto& screen : local_) {
      DisplaySettingsInventory display;
      display.screenID = screen.id();
      display.displayUUID = screen.uuid;
      display.name = screen.name;
      displays.push_back(display);
    }
    finalizeReply_.settings = displays;
  }

  void preview(const std::string& reply) const { std::ofstream(helper_.string() + ".reply") << reply << "\n"; }
  // The tokens of the previews the stand-in helper was given.
  std::vector<std::string> previewTokens() const {
    std::vector<std::string> list;
    std::ifstream input(helper_.string() + ".input");
    for (std::string line; std::getline(input, line);) {
      if (line.empty()) continue;
      list.push_back(nlohmann::json::parse(line)["request"]["token"].get<std::string>());
    }
    return list;
  }

  Result change() {
    RemoteCommand command = approval(
        "setDisplay", {{"changes", RemoteJSON::Value::array({{{"displayUUID", uuidAt(0)}, {"modeID", 7}}})},
                       {"expected", {{screenID(0), std::string(64, 'a')}}}});
    auto running = dispatcher();
    auto result = settled(running->execute(command, grantedContext()));
    EXPECT_FALSE(model_->remoteTransactionID) << "the transaction is given back";
    EXPECT_FALSE(model_->busy);
    EXPECT_TRUE(leaseFiles().empty());
    return result;
  }

  fs::path helper_;
  RPCResponse finalizeReply_;
  std::optional<ModelError> finalizeFailure_;
  std::vector<std::string> tokens_;
};

TEST_F(SetDisplayScripted, ARefusedPreviewIsAConflictWithoutACancel) {
  preview(R"({"ok":false,"error":"시스템 설정이 변경되어 적용을 취소했습니다."})");
  EXPECT_EQ(change().error(), RemoteFailure::conflict);
  EXPECT_EQ(previewTokens().size(), 1u);
  EXPECT_TRUE(displayOperations().empty()) << "neither finalize nor cancel";
}

TEST_F(SetDisplayScripted, APreviewThatDidNotCommitIsCancelledOnceWithItsToken) {
  preview(R"({"ok":true,"details":"changed","settingsCommitted":false})");
  EXPECT_EQ(change().error(), RemoteFailure::conflict);
  EXPECT_EQ(displayOperations(), std::vector<std::string>{"cancelDisplaySettings"});
  ASSERT_EQ(previewTokens().size(), 1u);
  EXPECT_EQ(tokens_, previewTokens());
  EXPECT_TRUE(std::regex_match(previewTokens()[0], std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
}

TEST_F(SetDisplayScripted, AFailedFinalizeIsCancelledOnceAndTheFinalizeDecides) {
  preview(R"({"ok":true,"details":"changed","settingsCommitted":true})");
  finalizeReply_ = RPCResponse{.ok = false};
  EXPECT_EQ(change().error(), RemoteFailure::indeterminate);
  EXPECT_EQ(displayOperations(), (std::vector<std::string>{"finalizeDisplaySettings", "cancelDisplaySettings"}));
  ASSERT_EQ(tokens_.size(), 2u);
  EXPECT_EQ(tokens_[0], previewTokens().at(0));
  EXPECT_EQ(tokens_[1], previewTokens().at(0));

  routed_.clear();
  tokens_.clear();
  finalizeFailure_ = ModelError(RemoteFailure::limited);
  EXPECT_EQ(change().error(), RemoteFailure::limited) << "the finalize call's own failure, not the cancel's";
  EXPECT_EQ(displayOperations(), (std::vector<std::string>{"finalizeDisplaySettings", "cancelDisplaySettings"}));
  EXPECT_EQ(tokens_[0], tokens_[1]);
  EXPECT_EQ(tokens_[1], previewTokens().at(1));
  EXPECT_NE(previewTokens().at(0), previewTokens().at(1)) << "a fresh token per execution";
}

TEST_F(SetDisplayScripted, AFinalizeWithoutSettingsIsIndeterminateAndNotCancelled) {
  preview(R"({"ok":true,"details":"changed","settingsCommitted":true})");
  finalizeReply_.settings.reset();
  EXPECT_EQ(change().error(), RemoteFailure::indeterminate);
  EXPECT_EQ(displayOperations(), std::vector<std::string>{"finalizeDisplaySettings"});
}

TEST_F(SetDisplayScripted, AFinalizedChangeThatMissesThePlanStaysAndIsIndeterminate) {
  preview(R"({"ok":true,"details":"changed","settingsCommitted":true})");
  finalizeReply_.settings->pop_back();
  EXPECT_EQ(change().error(), RemoteFailure::indeterminate);
  EXPECT_EQ(displayOperations(), std::vector<std::string>{"finalizeDisplaySettings"}) << "nothing cancelled";
}

}  // namespace
}  // namespace tw::testing
