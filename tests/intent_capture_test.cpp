// The capture intent through `tarnwick-intents`: the download of a JPEG in
// chunks from the scriptable endpoint, its checks, and the release of the
// capture after a failure.

#include <gtest/gtest.h>
#include <signal.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "intents/intent_registry.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "tests/automation_endpoint.hpp"
#include "tests/intent_host_fixture.hpp"

namespace tw {
namespace {

using testing::AutomationEndpoint;

// A JPEG of noise, which compresses badly, so that it spans several chunks.
std::string noisyJpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixel(x, y, random.generate() | 0xFF000000u);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(95);
  writer.write(image);
  return bytes.toStdString();
}

// `jpeg` grown to exactly `size` bytes by a comment segment after its start
// marker: still one valid picture, still ending FF D9.
std::string paddedJpeg(const std::string& jpeg, size_t size) {
  const size_t extra = size - jpeg.size();
  const size_t length = extra - 2;  // the segment's length counts its own two bytes
  std::string segment = {'\xFF', '\xFE', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  segment += std::string(extra - 4, 'c');
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// How the endpoint serves one capture, and the faults a case puts in.
struct CaptureScript {
  std::string picture;
  int width = 0;
  int height = 0;
  std::string captureID = platform::crypto::newUuid(platform::crypto::LetterCase::lower);
  std::function<void(nlohmann::json&)> editAnnouncement = [](nlohmann::json&) {};
  std::function<void(int64_t, nlohmann::json&)> editChunk = [](int64_t, nlohmann::json&) {};
  std::function<AutomationEndpoint::Answer(const nlohmann::json&)> chunkAnswer;  // replaces the whole answer
  nlohmann::json release = {{"state", "released"}};
};

void serve(AutomationEndpoint& endpoint, std::shared_ptr<CaptureScript> script) {
  endpoint.script("twk_capture", [&endpoint, script](const nlohmann::json& request) {
    nlohmann::json result = {{"state", "observed"},
                             {"captureId", script->captureID},
                             {"width", script->width},
                             {"height", script->height},
                             {"mime", "image/jpeg"},
                             {"bytes", script->picture.size()},
                             {"chunks", (script->picture.size() + 32767) / 32768}};
    script->editAnnouncement(result);
    return AutomationEndpoint::Answer{{endpoint.resultLine(request, result)}};
  });
  endpoint.script("twk_capture_chunk", [&endpoint, script](const nlohmann::json& request) {
    if (script->chunkAnswer) return script->chunkAnswer(request);
    const int64_t index = request["args"]["index"];
    const std::string slice = script->picture.substr(static_cast<size_t>(index) * 32768, 32768);
    nlohmann::json result = {
        {"state", "observed"}, {"captureId", script->captureID}, {"index", index}, {"data", RemoteBytes::encode(slice)}};
    script->editChunk(index, result);
    return AutomationEndpoint::Answer{{endpoint.resultLine(request, result)}};
  });
  endpoint.script("twk_capture_release", [&endpoint, script](const nlohmann::json& request) {
    return AutomationEndpoint::Answer{{endpoint.resultLine(request, script->release)}};
  });
}

std::vector<nlohmann::json> namedCalls(const AutomationEndpoint& endpoint, const std::string& name) {
  std::vector<nlohmann::json> calls;
  for (const auto& request : endpoint.requests()) {
    if (request["name"] == name) calls.push_back(request["args"]);
  }
  return calls;
}

class IntentCapture : public testing::IntentHostTest {
 protected:
  testing::ProgramRun capture(const std::string& outFolder) {
    QStringList args{"run", "RemoteMacCaptureIntent", "--param", "displayID=7"};
    if (!outFolder.empty()) args << "--out" << QString::fromStdString(outFolder);
    return host(args);
  }

  std::shared_ptr<CaptureScript> picture(const std::string& bytes, int width, int height) {
    auto script = std::make_shared<CaptureScript>();
    script->picture = bytes;
    script->width = width;
    script->height = height;
    serve(endpoint_, script);
    return script;
  }

};

TEST_F(IntentCapture, DownloadsEveryChunkInOrderAndWritesTheFile) {
  const std::string jpeg = noisyJpeg(1000, 500);
  ASSERT_GT(jpeg.size(), 3u * 32768);
  const auto script = picture(jpeg, 1000, 500);
  QTemporaryDir out;
  const auto ran = capture(out.path().toStdString());
  ASSERT_EQ(ran.exit, 0) << ran.err;
  const std::string path = out.path().toStdString() + "/Remote Display.jpg";
  EXPECT_EQ(ran.out, path + "\n");
  EXPECT_EQ(testing::fileContents(path), jpeg);
  EXPECT_EQ(testing::fileStatus(path).st_mode & 0777, 0600u);

  const auto requests = endpoint_.requests();
  const size_t chunks = (jpeg.size() + 32767) / 32768;
  ASSERT_EQ(requests.size(), chunks + 2);
  EXPECT_EQ(requests[0]["name"], "twk_capture");
  EXPECT_EQ(requests[0]["args"], nlohmann::json({{"displayId", "7"}}));
  for (size_t i = 0; i < chunks; ++i) {
    EXPECT_EQ(requests[1 + i]["name"], "twk_capture_chunk");
    EXPECT_EQ(requests[1 + i]["args"], nlohmann::json({{"captureId", script->captureID}, {"index", i}}));
  }
  EXPECT_EQ(requests.back()["name"], "twk_capture_release");
  EXPECT_EQ(requests.back()["args"], nlohmann::json({{"captureId", script->captureID}}));
  for (const auto& request : requests) EXPECT_FALSE(request["args"].contains("operationId"));

  // A second run never replaces the file.
  const auto again = capture(out.path().toStdString());
  EXPECT_EQ(again.exit, 1);
  EXPECT_EQ(testing::fileContents(path), jpeg);

  // Without a folder the host names the file only.
  const auto described = capture("");
  EXPECT_EQ(described.exit, 0) << described.err;
  EXPECT_EQ(described.out, "Remote Display.jpg (public.jpeg, " + std::to_string(jpeg.size()) + " bytes)\n");
}

TEST_F(IntentCapture, ChunkBoundaries) {
  const std::string small = noisyJpeg(64, 32);
  for (const size_t size : {size_t(32768), size_t(32770)}) {
    const std::string bytes = paddedJpeg(small, size);
    picture(bytes, 64, 32);
    const size_t before = namedCalls(endpoint_, "twk_capture_chunk").size();
    QTemporaryDir out;
    const auto ran = capture(out.path().toStdString());
    ASSERT_EQ(ran.exit, 0) << size << ": " << ran.err;
    EXPECT_EQ(testing::fileContents(out.path().toStdString() + "/Remote Display.jpg"), bytes);
    EXPECT_EQ(namedCalls(endpoint_, "twk_capture_chunk").size() - before, size == 32768 ? 1u : 2u);
  }
}

TEST_F(IntentCapture, FaultsAndTheReleasesThatFollow) {
  const std::string small = noisyJpeg(64, 32);
  // Two chunks, the last of them the two bytes FF D9 ("_9k").
  const std::string twoChunks = paddedJpeg(small, 32770);
  struct Case {
    const char* name;
    std::function<void(CaptureScript&, AutomationEndpoint&)> fault;
    const char* code;
    size_t releases;
  };
  const Case cases[] = {
      {"width 1,921", [](CaptureScript& s, AutomationEndpoint&) {
         s.editAnnouncement = [](nlohmann::json& r) { r["width"] = 1921; };
       }, "protocol", 0},
      {"one chunk too many", [](CaptureScript& s, AutomationEndpoint&) {
         s.editAnnouncement = [](nlohmann::json& r) { r["chunks"] = r["chunks"].get<int>() + 1; };
       }, "protocol", 0},
      {"captureId abc", [](CaptureScript& s, AutomationEndpoint&) {
         s.editAnnouncement = [](nlohmann::json& r) { r["captureId"] = "abc"; };
       }, "protocol", 0},
      {"width true", [](CaptureScript& s, AutomationEndpoint&) {
         s.editAnnouncement = [](nlohmann::json& r) { r["width"] = true; };
       }, "protocol", 0},
      {"width 64.5", [](CaptureScript& s, AutomationEndpoint&) {
         s.editAnnouncement = [](nlohmann::json& r) { r["width"] = 64.5; };
       }, "protocol", 0},
      {"width 64.0", [](CaptureScript& s, AutomationEndpoint&) {
         s.editAnnouncement = [](nlohmann::json& r) { r["width"] = 64.0; };
       }, "ok", 1},
      {"data ending in =", [](CaptureScript& s, AutomationEndpoint&) {
         s.editChunk = [](int64_t i, nlohmann::json& r) { if (i == 1) r["data"] = "_9k="; };
       }, "protocol", 1},
      {"data holding +", [](CaptureScript& s, AutomationEndpoint&) {
         s.editChunk = [](int64_t i, nlohmann::json& r) {
           if (i == 0) r["data"] = "+" + r["data"].get<std::string>().substr(1);
         };
       }, "protocol", 1},
      {"data holding /", [](CaptureScript& s, AutomationEndpoint&) {
         s.editChunk = [](int64_t i, nlohmann::json& r) {
           if (i == 0) r["data"] = "/" + r["data"].get<std::string>().substr(1);
         };
       }, "protocol", 1},
      {"FF D9 written _9l", [](CaptureScript& s, AutomationEndpoint&) {
         s.editChunk = [](int64_t i, nlohmann::json& r) { if (i == 1) r["data"] = "_9l"; };
       }, "protocol", 1},
      {"index 1 answered as 2", [](CaptureScript& s, AutomationEndpoint&) {
         s.editChunk = [](int64_t i, nlohmann::json& r) { if (i == 1) r["index"] = 2; };
       }, "protocol", 1},
      {"other pixel sizes", [](CaptureScript& s, AutomationEndpoint&) { s.width = 63; }, "protocol", 1},
      {"a release answered expired", [](CaptureScript& s, AutomationEndpoint&) {
         s.release = {{"state", "expired"}};
       }, "revoked", 2},
      {"the credential rewritten after chunk 0", [](CaptureScript& s, AutomationEndpoint& e) {
         s.editChunk = [&e](int64_t i, nlohmann::json&) {
           if (i == 0) e.writeCredential(e.credential().dump() + " ");
         };
       }, "revoked", 0},
  };
  for (const auto& row : cases) {
    auto script = picture(twoChunks, 64, 32);
    row.fault(*script, endpoint_);
    const size_t before = namedCalls(endpoint_, "twk_capture_release").size();
    QTemporaryDir out;
    const auto ran = capture(out.path().toStdString());
    const std::string code = ran.exit == 0 ? "ok" : ran.err.substr(0, ran.err.size() - 1);
    EXPECT_EQ(code, row.code) << row.name;
    EXPECT_EQ(namedCalls(endpoint_, "twk_capture_release").size() - before, row.releases) << row.name;
    EXPECT_EQ(std::filesystem::exists(out.path().toStdString() + "/Remote Display.jpg"), ran.exit == 0) << row.name;
    endpoint_.writeCredential(endpoint_.credential().dump());
  }
}

TEST_F(IntentCapture, TerminationWhileFetchingReleasesNothing) {
  auto script = picture(paddedJpeg(noisyJpeg(64, 32), 32770), 64, 32);
  script->chunkAnswer = [&](const nlohmann::json& request) {
    if (request["args"]["index"] == 0) {
      const std::string slice = script->picture.substr(0, 32768);
      return AutomationEndpoint::Answer{{endpoint_.resultLine(
          request, {{"state", "observed"}, {"captureId", script->captureID}, {"index", 0},
                    {"data", RemoteBytes::encode(slice)}})}};
    }
    return AutomationEndpoint::Answer{{}, false};
  };
  auto started = startRun({"run", "RemoteMacCaptureIntent", "--param", "displayID=7"});
  QProcess& process = *started;
  ASSERT_TRUE(endpoint_.waitForRequests(3));
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(10'000));
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_EQ(process.readAllStandardError().toStdString(), "cancelled\n");
  EXPECT_TRUE(namedCalls(endpoint_, "twk_capture_release").empty());
}

class IntentCaptureInProcess : public testing::EventLoopTest {};

TEST_F(IntentCaptureInProcess, BoundEndingAfterTheDownloadGivesNoFile) {
  QTemporaryDir home;
  testing::ScopedHome scoped(home.path().toStdString());
  AutomationEndpoint endpoint(home.path().toStdString());
  auto script = std::make_shared<CaptureScript>();
  script->picture = noisyJpeg(64, 32);
  script->width = 64;
  script->height = 32;
  serve(endpoint, script);
  const IntentRegistry registry = IntentRegistry::shipped();
  const auto run = [&](const testing::JumpAtReadClock& clock) {
    const IntentContext context{clock, platform::CancellationToken()};
    auto outcome = start(registry.intent("RemoteMacCaptureIntent")->perform({{"displayID", "7"}}, context));
    EXPECT_TRUE(testing::spinUntil([&] { return outcome->has_value(); }));
    return std::move(**outcome);
  };
  const testing::JumpAtReadClock counting(INT_MAX);
  const auto whole = run(counting);
  ASSERT_TRUE(whole) << whole.error().code;
  ASSERT_TRUE(whole->file);
  EXPECT_EQ(whole->file->name, "Remote Display.jpg");
  EXPECT_EQ(whole->file->contentType, "public.jpeg");
  EXPECT_EQ(std::string(whole->file->bytes.begin(), whole->file->bytes.end()), script->picture);

  // The same run with the bound's end passed at its last reading of the
  // clock, once the file was made.
  const testing::JumpAtReadClock late(counting.reads());
  const auto refused = run(late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "expired");
  EXPECT_EQ(namedCalls(endpoint, "twk_capture_release").size(), 2u);
}

}  // namespace
}  // namespace tw
