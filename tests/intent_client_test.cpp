// The intent client against the scriptable endpoint: the request it writes,
// how it reads each kind of reply, the credential's checks, late answers on
// either clock, cancellation and the request size.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "base/uuid_text.hpp"
#include "intents/client/remote_automation_channel.hpp"
#include "intents/client/remote_automation_credential.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/automation_endpoint.hpp"

namespace tw {
namespace {

namespace client = RemoteAutomationIntentClient;
using testing::AutomationEndpoint;
using namespace std::chrono_literals;

platform::ManualClock startedClock() {
  return platform::ManualClock(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()),
                               std::chrono::hours(1));
}

// One home, its endpoint and a clock that moves only when told.
struct Desk {
  QTemporaryDir home;
  platform::ManualClock clock = startedClock();
  AutomationEndpoint endpoint{home.path().toStdString(), std::nullopt, clock};
  std::atomic<bool> cancelled{false};

  Expected<client::Bound<std::string>, client::Failure> call(const std::string& name, const nlohmann::json& args) {
    return client::requestResult(name, args, endpoint.credentialPath(), std::nullopt,
                                 client::defaultDeadline(name, client::Instant::now(clock)), clock, cancelled);
  }
  std::string code(const std::string& name, const nlohmann::json& args) {
    const auto outcome = call(name, args);
    return outcome ? std::string("ok") : outcome.error().code;
  }
};

const nlohmann::json kRead = nlohmann::json::object();
const nlohmann::json kChange = {{"operationId", "op-1"}};

TEST(IntentClientCall, WritesOneRequestLineAndRewritesTheResultInKeyOrder) {
  Desk desk;
  desk.endpoint.script("twk_status", [&](const nlohmann::json& request) {
    // Written by hand, so that the members stand out of order.
    const std::string line = "{\"v\":2,\"id\":\"" + request["id"].get<std::string>() +
                             "\",\"ok\":true,\"result\":{\"\xC3\xA9\":1,\"Z\":[{\"y\":true,\"x\":null}],\"a\":\"\\/\"},"
                             "\"deadlineMs\":" + std::to_string(9'000'000'000'000) + "}\n";
    return AutomationEndpoint::Answer{{line}};
  });
  const auto outcome = desk.call("twk_status", {{"q", "r"}});
  ASSERT_TRUE(outcome) << outcome.error().code;
  EXPECT_EQ(outcome->value, "{\"Z\":[{\"x\":null,\"y\":true}],\"a\":\"/\",\"\xC3\xA9\":1}");
  EXPECT_FALSE(outcome->mutation);

  const auto connections = desk.endpoint.connections();
  ASSERT_EQ(connections.size(), 1u);
  const std::string& line = connections[0].bytes;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto request = *connections[0].request;
  EXPECT_EQ(request.size(), 6u);
  EXPECT_EQ(request["v"], 2);
  EXPECT_TRUE(request["v"].is_number_integer());
  EXPECT_TRUE(isUuidText(request["id"].get<std::string>(), UuidCase::lower));
  EXPECT_EQ(request["id"].get<std::string>()[14], '4');
  EXPECT_EQ(request["token"], desk.endpoint.token());
  EXPECT_EQ(request["kind"], "call");
  EXPECT_EQ(request["name"], "twk_status");
  EXPECT_EQ(request["args"], nlohmann::json({{"q", "r"}}));
}

TEST(IntentClientCall, ReplyTableForAReadAndForAChange) {
  using Answer = AutomationEndpoint::Answer;
  struct Case {
    const char* name;
    std::function<AutomationEndpoint::Script(const AutomationEndpoint&)> script;
    const char* read;
    const char* change;
  };
  const auto line = [](std::function<std::string(const AutomationEndpoint&, const nlohmann::json&)> make) {
    return [make](const AutomationEndpoint& endpoint) -> AutomationEndpoint::Script {
      return [&endpoint, make](const nlohmann::json& request) { return Answer{{make(endpoint, request)}}; };
    };
  };
  const auto reply = [](const nlohmann::json& request, nlohmann::json members) {
    nlohmann::json object = {{"v", 2}, {"id", request["id"]}};
    object.update(members);
    return object.dump() + "\n";
  };
  const int64_t later = 9'000'000'000'000;
  // The result padded so that the whole reply line has `size` bytes.
  const auto sized = [](size_t size) {
    return [size](const AutomationEndpoint& endpoint, const nlohmann::json& request) {
      const size_t base = endpoint.resultLine(request, {{"p", ""}}).size();
      return endpoint.resultLine(request, {{"p", std::string(size - base, 'x')}});
    };
  };
  const Case cases[] = {
      {"a close without a reply", [](const AutomationEndpoint&) { return AutomationEndpoint::closeWithoutReply(); },
       "offline", "indeterminate"},
      {"a line without its line feed, then a close",
       line([](const AutomationEndpoint& e, const nlohmann::json& r) {
         auto text = e.resultLine(r, {});
         text.pop_back();
         return text;
       }),
       "offline", "indeterminate"},
      {"the id in upper case", line([&](const AutomationEndpoint&, const nlohmann::json& r) {
         std::string id = r["id"];
         for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return nlohmann::json({{"v", 2}, {"id", id}, {"ok", true}, {"result", {}}, {"deadlineMs", later}}).dump() +
                "\n";
       }),
       "protocol", "indeterminate"},
      {"ok the number 1", line([&](const AutomationEndpoint&, const nlohmann::json& r) {
         return reply(r, {{"ok", 1}, {"result", nlohmann::json::object()}, {"deadlineMs", later}});
       }),
       "protocol", "indeterminate"},
      {"an extra member", line([&](const AutomationEndpoint&, const nlohmann::json& r) {
         return reply(r, {{"ok", true}, {"result", nlohmann::json::object()}, {"deadlineMs", later}, {"x", 1}});
       }),
       "protocol", "indeterminate"},
      {"no deadlineMs", line([&](const AutomationEndpoint&, const nlohmann::json& r) {
         return reply(r, {{"ok", true}, {"result", nlohmann::json::object()}});
       }),
       "protocol", "indeterminate"},
      {"v of 2.0", line([&](const AutomationEndpoint&, const nlohmann::json& r) {
         std::string text = reply(r, {{"ok", true}, {"result", nlohmann::json::object()}, {"deadlineMs", later}});
         return text.replace(text.find("\"v\":2"), 5, "\"v\":2.0");
       }),
       "protocol", "indeterminate"},
      {"error busy", [](const AutomationEndpoint&) { return AutomationEndpoint::error("busy"); }, "busy", "busy"},
      {"error expired from the endpoint", [](const AutomationEndpoint&) { return AutomationEndpoint::error("expired"); },
       "expired", "expired"},
      {"an unknown error code", [](const AutomationEndpoint&) { return AutomationEndpoint::error("nope"); },
       "protocol", "indeterminate"},
      {"deadlineMs in the past", line([](const AutomationEndpoint& e, const nlohmann::json& r) {
         return e.resultLine(r, {}, 1);
       }),
       "expired", "indeterminate"},
      {"a reply of 65,536 bytes", line(sized(65536)), "ok", "ok"},
      {"a reply of 65,537 bytes", line(sized(65537)), "protocol", "indeterminate"},
      {"two lines in one write", line([](const AutomationEndpoint& e, const nlohmann::json& r) {
         return e.resultLine(r, {}) + e.resultLine(r, {});
       }),
       "protocol", "indeterminate"},
      {"a reply split over three writes",
       [](const AutomationEndpoint& endpoint) -> AutomationEndpoint::Script {
         return [&endpoint](const nlohmann::json& r) {
           const std::string text = endpoint.resultLine(r, {{"a", 1}});
           return Answer{{text.substr(0, 5), text.substr(5, 20), text.substr(25)}};
         };
       },
       "ok", "ok"},
  };
  for (const auto& row : cases) {
    Desk desk;
    desk.endpoint.script("twk_status", row.script(desk.endpoint));
    EXPECT_EQ(desk.code("twk_status", kRead), row.read) << row.name;
    EXPECT_EQ(desk.code("twk_status", kChange), row.change) << row.name << " (a change)";
  }
}

TEST(IntentClientCall, AnswerHeldPastTheBudgetOnEitherClock) {
  const std::function<void(platform::ManualClock&)> moves[] = {
      [](platform::ManualClock& clock) { clock.setWall(clock.wallNow() + 28s); },
      [](platform::ManualClock& clock) { clock.advanceUptime(28s); },
  };
  for (size_t m = 0; m < std::size(moves); ++m) {
    for (const bool change : {false, true}) {
      Desk desk;
      desk.endpoint.script("twk_lock", AutomationEndpoint::held(desk.endpoint.result({{"done", true}})));
      std::string code;
      std::thread caller([&] { code = desk.code("twk_lock", change ? kChange : kRead); });
      ASSERT_TRUE(desk.endpoint.waitForRequests(1));
      moves[m](desk.clock);
      caller.join();
      desk.endpoint.release();
      EXPECT_EQ(code, change ? "indeterminate" : "expired") << "move " << m;
    }
  }
}

// The credential and socket checks: each row changes a fresh desk, then a
// read is made.
TEST(IntentClientCall, CredentialTable) {
  using Change = std::function<bool(Desk&)>;  // false: the row cannot run here
  const auto rewrite = [](std::function<void(nlohmann::ordered_json&)> edit) -> Change {
    return [edit](Desk& desk) {
      auto credential = desk.endpoint.credential();
      edit(credential);
      desk.endpoint.writeCredential(credential.dump());
      return true;
    };
  };
  const auto raw = [](std::string from, std::string to) -> Change {
    return [from, to](Desk& desk) {
      std::string text = desk.endpoint.credential().dump();
      text.replace(text.find(from), from.size(), to);
      desk.endpoint.writeCredential(text);
      return true;
    };
  };
  const auto mode = [](std::function<std::string(const Desk&)> path, mode_t bits) -> Change {
    return [path, bits](Desk& desk) { return ::chmod(path(desk).c_str(), bits) == 0; };
  };
  const auto file = [](const Desk& d) { return d.endpoint.credentialPath(); };
  const auto folder = [](const Desk& d) {
    return std::filesystem::path(d.endpoint.credentialPath()).parent_path().string();
  };
  const auto socket = [](const Desk& d) { return d.endpoint.socketPath(); };
  const auto socketFolder = [](const Desk& d) { return d.endpoint.socketFolder(); };
  const auto foreign = [](std::function<std::string(const Desk&)> path) -> Change {
    return [path](Desk& desk) { return ::getuid() == 0 && ::lchown(path(desk).c_str(), 65534, 65534) == 0; };
  };
  const std::string tail43(43, 'A');
  // A path of `size` bytes in the endpoint's private folder, where no socket is.
  const auto endpointOfSize = [](size_t size) -> Change {
    return [size](Desk& desk) {
      auto credential = desk.endpoint.credential();
      const std::string folder = desk.endpoint.socketFolder() + "/";
      credential["endpoint"] = folder + std::string(size - folder.size(), 'e');
      desk.endpoint.writeCredential(credential.dump());
      return true;
    };
  };
  struct Case {
    const char* name;
    Change change;
    const char* code;
  };
  const Case cases[] = {
      {"the credential as written", [](Desk&) { return true; }, "ok"},
      {"the file a symbolic link to a private file",
       [](Desk& desk) {
         const std::string real = desk.endpoint.credentialPath() + ".real";
         std::filesystem::rename(desk.endpoint.credentialPath(), real);
         std::filesystem::create_symlink(real, desk.endpoint.credentialPath());
         return true;
       },
       "notConfigured"},
      {"the folder a symbolic link to a private folder",
       [](Desk& desk) {
         const std::filesystem::path path = std::filesystem::path(desk.endpoint.credentialPath()).parent_path();
         std::filesystem::rename(path, path.string() + ".real");
         std::filesystem::create_directory_symlink(path.filename().string() + ".real", path);
         return true;
       },
       "notConfigured"},
      {"the file 0640", mode(file, 0640), "notConfigured"},
      {"the folder 0750", mode(folder, 0750), "notConfigured"},
      {"the file of another user", foreign(file), "notConfigured"},
      {"0 bytes", [](Desk& desk) { desk.endpoint.writeCredential(""); return true; }, "notConfigured"},
      {"16,385 bytes",
       [](Desk& desk) {
         const std::string text = desk.endpoint.credential().dump();
         desk.endpoint.writeCredential(text + std::string(16385 - text.size(), ' '));
         return true;
       },
       "notConfigured"},
      {"16,384 bytes",
       [](Desk& desk) {
         const std::string text = desk.endpoint.credential().dump();
         desk.endpoint.writeCredential(text + std::string(16384 - text.size(), ' '));
         return true;
       },
       "ok"},
      {"an extra member", rewrite([](auto& c) { c["extra"] = 1; }), "notConfigured"},
      {"a missing member", rewrite([](auto& c) { c.erase("purpose"); }), "notConfigured"},
      {"a duplicated member", raw("\"v\":1", "\"v\":1,\"v\":1"), "protocol"},
      {"v written 1.0", raw("\"v\":1", "\"v\":1.0"), "protocol"},
      {"v a string", raw("\"v\":1", "\"v\":\"1\""), "protocol"},
      {"v with a leading zero", raw("\"v\":1", "\"v\":01"), "protocol"},
      {"v of 2", rewrite([](auto& c) { c["v"] = 2; }), "notConfigured"},
      {"another purpose", rewrite([](auto& c) { c["purpose"] = "twk-automation-v2"; }), "notConfigured"},
      // Accepted: the call goes on to find no socket there.
      {"an endpoint of 99 bytes", endpointOfSize(99), "offline"},
      {"an endpoint of 100 bytes", endpointOfSize(100), "notConfigured"},
      {"a relative endpoint", rewrite([](auto& c) { c["endpoint"] = "tmp/endpoint.sock"; }), "notConfigured"},
      {"an endpoint holding a zero byte",
       rewrite([](auto& c) { c["endpoint"] = c["endpoint"].template get<std::string>() + std::string(1, '\0') + "x"; }),
       "notConfigured"},
      {"a token of 42 characters", rewrite([&](auto& c) { c["token"] = "twk_auto_v1." + tail43.substr(1); }),
       "notConfigured"},
      {"a token of 44 characters", rewrite([&](auto& c) { c["token"] = "twk_auto_v1." + tail43 + "A"; }),
       "notConfigured"},
      {"a token holding +", rewrite([&](auto& c) { c["token"] = "twk_auto_v1." + tail43.substr(1) + "+"; }),
       "notConfigured"},
      {"a token holding /", rewrite([&](auto& c) { c["token"] = "twk_auto_v1." + tail43.substr(1) + "/"; }),
       "notConfigured"},
      {"expiresAt now",
       [](Desk& desk) {
         auto credential = desk.endpoint.credential();
         credential["expiresAt"] =
             std::chrono::duration_cast<std::chrono::milliseconds>(desk.clock.wallNow()).count();
         desk.endpoint.writeCredential(credential.dump());
         return true;
       },
       "expired"},
      {"expiresAt earlier", rewrite([](auto& c) { c["expiresAt"] = 1; }), "expired"},
      {"a socket of mode 0666", mode(socket, 0666), "offline"},
      {"a socket folder of mode 0755", mode(socketFolder, 0755), "notConfigured"},
      {"a socket of another user", foreign(socket), "offline"},
  };
  for (const auto& row : cases) {
    Desk desk;
    desk.endpoint.script("twk_status", desk.endpoint.result({}));
    if (!row.change(desk)) {
      std::cout << "skipped without root: " << row.name << "\n";
      continue;
    }
    EXPECT_EQ(desk.code("twk_status", kRead), row.code) << row.name;
  }
}

TEST(IntentClientCall, UnknownToolFailsBeforeAnythingIsRead) {
  platform::ManualClock clock = startedClock();
  std::atomic<bool> cancelled{false};
  const auto outcome = client::requestResult("twk_nope", kRead, "/nonexistent/credential.json", std::nullopt,
                                             client::defaultDeadline("twk_nope", client::Instant::now(clock)), clock,
                                             cancelled);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "unsupported");
}

TEST(IntentClientCall, RequestLineLimitAndArgumentsThatCannotBeWritten) {
  Desk desk;
  desk.endpoint.script("twk_text", desk.endpoint.result({}));
  // The line's size with an empty text, as the client lays it out.
  const std::string empty = std::string("{\"args\":{\"text\":\"\"},\"id\":\"") + std::string(36, '0') +
                            "\",\"kind\":\"call\",\"name\":\"twk_text\",\"token\":\"" + desk.endpoint.token() +
                            "\",\"v\":2}\n";
  const auto withLine = [&](size_t size) { return nlohmann::json{{"text", std::string(size - empty.size(), 't')}}; };

  EXPECT_EQ(desk.code("twk_text", withLine(65536)), "ok");
  ASSERT_EQ(desk.endpoint.connections().size(), 1u);
  EXPECT_EQ(desk.endpoint.connections()[0].bytes.size(), 65536u);

  struct Case {
    const char* name;
    nlohmann::json args;
  };
  const Case refused[] = {
      {"a line of 65,537 bytes", withLine(65537)},
      {"a NaN", {{"x", std::numeric_limits<double>::quiet_NaN()}}},
      {"an infinity deep inside", {{"x", {{"y", nlohmann::json::array({std::numeric_limits<double>::infinity()})}}}}},
      {"text that is not UTF-8", {{"x", std::string("\xFF\xFE")}}},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(desk.code("twk_text", row.args), "invalidRequest") << row.name;
  }
  const auto connections = desk.endpoint.connections();
  for (size_t i = 1; i < connections.size(); ++i) EXPECT_TRUE(connections[i].bytes.empty()) << i;
  EXPECT_EQ(desk.endpoint.requests().size(), 1u);
}

TEST(IntentClientCall, PinnedCredentialHash) {
  Desk desk;
  desk.endpoint.script("twk_status", desk.endpoint.result({}));
  const auto pin = client::credentialHash(desk.endpoint.credentialPath(), desk.clock);
  ASSERT_TRUE(pin) << pin.error().code;
  const auto pinned = [&] {
    const auto outcome =
        client::requestResult("twk_status", kRead, desk.endpoint.credentialPath(), *pin,
                              client::defaultDeadline("twk_status", client::Instant::now(desk.clock)), desk.clock,
                              desk.cancelled);
    return outcome ? std::string("ok") : outcome.error().code;
  };
  EXPECT_EQ(pinned(), "ok");

  std::string text = desk.endpoint.credential().dump();
  text.back() = ' ';  // the closing brace, one byte changed
  desk.endpoint.writeCredential(text + "}");
  const auto again = client::credentialHash(desk.endpoint.credentialPath(), desk.clock);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *pin);
  EXPECT_EQ(pinned(), "revoked");
  EXPECT_EQ(desk.endpoint.requests().size(), 1u);

  auto expired = desk.endpoint.credential();
  expired["expiresAt"] = 1;
  desk.endpoint.writeCredential(expired.dump());
  const auto late = client::credentialHash(desk.endpoint.credentialPath(), desk.clock);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "expired");
}

class IntentClientCallTask : public testing::EventLoopTest {};

TEST_F(IntentClientCallTask, CancellingAWaitingCallEndsItPromptly) {
  for (const bool change : {false, true}) {
    QTemporaryDir home;
    AutomationEndpoint endpoint(home.path().toStdString(), std::nullopt, clock_);
    endpoint.script("twk_status", AutomationEndpoint::silence());
    platform::CancellationToken cancellation;
    const std::optional<client::Deadline> fromNow;
    const std::optional<platform::crypto::Sha256Digest> noPin;
    auto result = start(client::callResult("twk_status", change ? kChange : kRead, endpoint.credentialPath(), noPin,
                                           fromNow, clock_, cancellation));
    ASSERT_TRUE(testing::spinUntil([&] { return endpoint.requests().size() == 1; }));
    QElapsedTimer elapsed;
    elapsed.start();
    cancellation.cancel();
    ASSERT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    EXPECT_LT(elapsed.elapsed(), testing::realTimeLimit(200));
    ASSERT_FALSE(**result);
    EXPECT_EQ((*result)->error().code, change ? "indeterminate" : "cancelled");
  }
}

TEST_F(IntentClientCallTask, CallReturnsTheTextOnlyWhileLive) {
  QTemporaryDir home;
  // The clock starts at 0: give it a present the credential can lie ahead of.
  clock_.setWall(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()));
  AutomationEndpoint endpoint(home.path().toStdString(), std::nullopt, clock_);
  endpoint.script("twk_displays", endpoint.result({{"b", 2}, {"a", 1}}));
  const std::optional<platform::crypto::Sha256Digest> noPin;
  auto text = start(client::call("twk_displays", kRead, endpoint.credentialPath(), noPin, clock_,
                                 platform::CancellationToken()));
  ASSERT_TRUE(testing::spinUntil([&] { return text->has_value(); }));
  ASSERT_TRUE(**text) << (*text)->error().code;
  EXPECT_EQ(***text, "{\"a\":1,\"b\":2}");
}

}  // namespace
}  // namespace tw
