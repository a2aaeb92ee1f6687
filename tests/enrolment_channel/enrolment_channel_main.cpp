// Both ends of the enrolment pipes for the enrolment channel tests, as one
// program installed twice in a fixture tree.
//
// Installed as the application's main executable ("Tarnwick"), it drives
// one external session from commands on its standard input, one a line, and
// prints what happens as JSON lines on its standard output:
//
//   start FILE          startExternal with the begin frame in FILE:
//                       {"event":"started","challenge":…} or a failure
//   submit FILE         submit with the request frame in FILE:
//                       {"event":"sealed","sealed":…} or a failure
//   submit-cancel FILE  submit, and cancel the caller's task 0.2 s later
//   cancel              the session's cancel()
//   raw FILE ERRORS     launches the verified packaged agent itself, with its
//                       standard error on the file ERRORS, hands it the
//                       handshake byte and the begin frame in FILE, prints
//                       {"event":"launched","pid":N}, then every line it
//                       writes as {"event":"line","text":…}
//                       and, once it has ended, {"event":"exit","status":N}
//   raw-send FILE       hands that agent the frame in FILE
//   sheet FILE          the external enrolment sheet's model on its standard
//                       services, the card in FILE pasted and begun; it
//                       prints {"event":"sheet","phase":…} with what the
//                       sheet shows (fingerprints, challenge, sealed reply,
//                       message) at once and whenever the phase changes
//   sheet-submit FILE   pastes the request in FILE into that model and
//                       submits it
//   exit                ends the program
//
// A failure is {"event":"failed","error":NAME}, NAME being "cancelled" for
// the task-cancellation error and the failure's code otherwise; the
// termination callback prints {"event":"terminated"}. The raw commands are
// for what the session keeps to itself: the agent's failure line and status.
//
// Run with "--automation-external-enroll-v1" it is the packaged agent. Its
// folder comes from TW_ENROLMENT_CHILD_FOLDER; it records there its argv
// ("argv", each argument ended by a zero byte), its environment
// ("environment"), what it read ("input") and the results of the channel
// ("result", one line per channel step: "ok" or the failure's code), and
// carries out the steps of "script", one a line:
//
//   read-line        reads its standard input up to the next line feed
//   write FILE       writes FILE's bytes on its standard output, as they are
//   error N          writes N bytes on standard error
//   pause MS         waits MS milliseconds
//   output-file      its standard output becomes a regular file
//   output-fifo      its standard output becomes a named FIFO
//   output-shared    a sibling process holds its standard output too
//   channel          creates the enrolment channel
//   next-begin       the channel's begin frame (recorded in "begin")
//   next-request     the channel's request frame (recorded in "request")
//   challenge FILE   the channel writes the challenge frame in FILE
//   sealed FILE      the channel writes the sealed frame in FILE
//   hang             waits until it is stopped
//   exit N           ends with status N
//
// A failed channel step ends the script with status 1.

#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaEnum>
#include <QMetaObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/remote_mac/views/remote_external_enrollment_presentation.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_channel.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/enrolment/flow/remote_setup_external_session.hpp"

namespace {

using namespace std::chrono_literals;
using tw::RemoteError;

std::string fileText(const std::string& path) { return tw::testing::fileContents(path); }
using tw::platform::writeAll;

std::string errorName(const RemoteError& error) {
  return error == RemoteError(RemoteError::Cancelled{}) ? "cancelled" : std::string(error.code());
}

// ---- the application's end

std::mutex printing;
void print(const nlohmann::json& line) {
  std::lock_guard guard(printing);
  std::cout << line.dump() << "\n" << std::flush;
}
void printFailure(const RemoteError& error) { print({{"event", "failed"}, {"error", errorName(error)}}); }

// The packaged agent run without the session, so that its standard error
// and exit status can be seen.
struct RawChild {
  int input = -1;
  pid_t pid = -1;

  bool launch(const std::string& application, const std::string& begin, const std::string& errors) {
    const auto verified = tw::RemoteSetupProcess::verifiedExecutable(application);
    if (!verified) return false;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    const int error = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto launched = tw::platform::spawnProgram(
        verified->executable.string(), {std::string(tw::RemoteExternalEnrollmentProtocol::mode)},
        tw::RemoteSetupProcess::environmentWithoutHandshake(), {.input = in[0], .output = out[1], .error = error});
    ::close(in[0]);
    ::close(out[1]);
    ::close(error);
    if (!launched) return false;
    pid = *launched;
    input = in[1];
    print({{"event", "launched"}, {"pid", pid}});
    std::thread([output = out[0], child = pid] {
      std::string line;
      char byte = 0;
      while (::read(output, &byte, 1) == 1) {
        if (byte != '\n') {
          line += byte;
          continue;
        }
        print({{"event", "line"}, {"text", line}});
        line.clear();
      }
      ::close(output);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      print({{"event", "exit"}, {"status", WIFEXITED(status) ? WEXITSTATUS(status) : -1}});
    }).detach();
    return send(std::string(1, '\x01') + begin);
  }

  bool send(const std::string& frame) const { return bool(writeAll(input, frame + "\n")); }
};

// The sheet's model as the settings window runs it: on its standard
// services, so that it finds the child through this program's own bundle.
struct Sheet {
  using Presentation = tw::RemoteExternalEnrollmentPresentation;
  std::unique_ptr<Presentation> model;
  std::optional<Presentation::Phase> shown;

  void open(const std::string& card) {
    model = std::make_unique<Presentation>();
    QObject::connect(model.get(), &Presentation::changed, [this] { report(); });
    report();
    model->setCard(QString::fromStdString(card));
    model->begin();
  }
  void submit(const std::string& request) {
    if (!model) return;
    model->setRequest(QString::fromStdString(request));
    model->submit();
  }
  void report() {
    // The model notifies from its destructor too, once `model` is empty.
    if (!model || shown == model->phase()) return;
    shown = model->phase();
    print({{"event", "sheet"},
           {"phase", QMetaEnum::fromType<Presentation::Phase>().valueToKey(static_cast<int>(*shown))},
           {"controller", model->controllerFingerprint().toStdString()},
           {"host", model->hostFingerprint().toStdString()},
           {"challenge", model->challenge().toStdString()},
           {"sealed", model->sealed().toStdString()},
           {"message", model->messageText().toStdString()}});
  }
};

struct Parent {
  std::string application;
  std::shared_ptr<tw::RemoteSetupProcess::ExternalSession> session;
  RawChild raw;
  Sheet sheet;

  QCoro::Task<> start(std::string file) {
    auto starting = tw::RemoteSetupProcess::startExternal(
        application, fileText(file), [] { print({{"event", "terminated"}}); }, tw::platform::CancellationToken(),
        tw::platform::Clock::system());
    auto started = co_await starting;
    if (!started) {
      printFailure(started.error());
      co_return;
    }
    session = started->session;
    print({{"event", "started"}, {"challenge", started->challenge}});
  }

  QCoro::Task<> submit(std::string file, bool cancelSoon) {
    if (!session) co_return;
    const tw::platform::CancellationToken token;
    if (cancelSoon) QTimer::singleShot(200, [token] { token.cancel(); });
    const auto held = session;
    auto submitting = held->submit(fileText(file), token);
    auto sealed = co_await submitting;
    if (!sealed) {
      printFailure(sealed.error());
      co_return;
    }
    print({{"event", "sealed"}, {"sealed", *sealed}});
  }

  void command(const std::string& line) {
    std::istringstream words(line);
    std::string verb, argument;
    words >> verb >> argument;
    if (verb == "start") {
      auto task = start(argument);
      (void)task;
    } else if (verb == "submit" || verb == "submit-cancel") {
      auto task = submit(argument, verb == "submit-cancel");
      (void)task;
    } else if (verb == "cancel") {
      if (session) session->cancel();
    } else if (verb == "raw") {
      std::string errors;
      words >> errors;
      if (!raw.launch(application, fileText(argument), errors)) print({{"event", "failed"}, {"error", "launch"}});
    } else if (verb == "raw-send") {
      if (!raw.send(fileText(argument))) print({{"event", "failed"}, {"error", "send"}});
    } else if (verb == "sheet") {
      sheet.open(fileText(argument));
    } else if (verb == "sheet-submit") {
      sheet.submit(fileText(argument));
    } else if (verb == "exit") {
      QCoreApplication::exit(0);
    }
  }
};

int parentMain(int argc, char** argv) {
  // A raw child that ended must not end this program with it.
  ::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  Parent parent{argv[1], nullptr};
  std::thread commands([&parent] {
    for (std::string line; std::getline(std::cin, line);) {
      QMetaObject::invokeMethod(qApp, [&parent, line] { parent.command(line); }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  commands.detach();
  const int status = app.exec();
  parent.session.reset();
  parent.sheet.model.reset();
  std::_Exit(status);
}

// ---- the packaged agent's end

struct Child {
  std::string folder;
  std::vector<std::pair<std::string, std::string>> steps;
  std::unique_ptr<tw::RemoteExternalEnrollmentChannel> channel;
  pid_t sibling = -1;
  int status = 0;

  std::string path(const std::string& name) const { return folder + "/" + name; }
  void record(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary | std::ios::app) << bytes;
  }
  bool result(const tw::Expected<void, RemoteError>& outcome) {
    record("result", (outcome ? std::string("ok") : errorName(outcome.error())) + "\n");
    if (!outcome) status = 1;
    return bool(outcome);
  }

  void readLine() const {
    std::string input;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) == 1) {
      input += byte;
      if (byte == '\n') break;
    }
    record("input", input);
  }

  // The pipe stays open on a spare descriptor, so that the parent waits for
  // the channel's verdict instead of seeing its end.
  void replaceOutput(int fd) const {
    (void)::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }

  // One step; false ends the script.
  QCoro::Task<bool> run(const std::string& step, const std::string& argument) {
    const auto none = [] { return tw::Expected<void, RemoteError>(); };
    if (step == "read-line") {
      readLine();
    } else if (step == "write") {
      writeAll(STDOUT_FILENO, fileText(path(argument)));
    } else if (step == "error") {
      writeAll(STDERR_FILENO, std::string(std::stoul(argument), 'e'));
    } else if (step == "pause") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argument)));
    } else if (step == "output-file") {
      replaceOutput(::open(path("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    } else if (step == "output-fifo") {
      ::mkfifo(path("fifo").c_str(), 0600);
      replaceOutput(::open(path("fifo").c_str(), O_RDWR | O_CLOEXEC));
    } else if (step == "output-shared") {
      const auto pid = tw::platform::spawnProgram("/bin/sleep", {"30"}, std::nullopt, {.output = STDOUT_FILENO});
      if (pid) sibling = *pid;
    } else if (step == "channel") {
      auto made = tw::RemoteExternalEnrollmentChannel::make();
      if (made) channel = std::move(*made);
      co_return result(made ? tw::Expected<void, RemoteError>() : tw::Unexpected{made.error()});
    } else if (step == "next-begin" || step == "next-request") {
      const bool begin = step == "next-begin";
      auto waiting = channel->next(begin, tw::platform::CancellationToken());
      auto frame = co_await waiting;
      if (frame) record(begin ? "begin" : "request", *frame);
      co_return result(frame ? tw::Expected<void, RemoteError>() : tw::Unexpected{frame.error()});
    } else if (step == "challenge") {
      co_return result(channel->challenge(fileText(path(argument)), none));
    } else if (step == "sealed") {
      co_return result(channel->sealed(fileText(path(argument)), none));
    } else if (step == "hang") {
      for (;;) ::pause();
    } else if (step == "exit") {
      status = std::stoi(argument);
      co_return false;
    }
    co_return true;
  }

  QCoro::Task<> script() {
    for (const auto& [step, argument] : steps) {
      auto running = run(step, argument);
      const bool next = co_await running;
      if (!next) break;
    }
    if (sibling > 0) ::kill(sibling, SIGKILL);
    QCoreApplication::exit(status);
  }
};

int childMain(int argc, char** argv) {
  const char* folder = std::getenv("TW_ENROLMENT_CHILD_FOLDER");
  if (folder == nullptr) return 3;
  QCoreApplication app(argc, argv);
  Child child{folder, {}, nullptr, -1, 0};
  std::string arguments;
  for (int i = 0; i < argc; ++i) arguments += std::string(argv[i]) + '\0';
  child.record("argv", arguments);
  child.record("environment", fileText("/proc/self/environ"));
  std::istringstream lines(fileText(child.path("script")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string step, argument;
    if (words >> step) {
      words >> argument;
      child.steps.emplace_back(step, argument);
    }
  }
  QTimer::singleShot(0, [&child] {
    auto task = child.script();
    (void)task;
  });
  const int status = app.exec();
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == tw::RemoteExternalEnrollmentProtocol::mode) return childMain(argc, argv);
  }
  return parentMain(argc, argv);
}
