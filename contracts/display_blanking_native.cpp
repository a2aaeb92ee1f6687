#include "contracts/display_blanking_native.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cmath>

#include "contracts/display_blanking_channel.hpp"
#include "contracts/display_blanking_ready.hpp"
#include "platform/runtime/processes/pipe.hpp"

namespace tw {

namespace {

using BlankingTable = DisplayBlankingLease::Table;

constexpr const char* kUnlockFirst = "먼저 Mac의 잠금을 직접 해제해 주세요.";
constexpr const char* kNoDisplays = "연결된 화면을 확인하지 못했습니다.";
constexpr const char* kWakeDisplays = "화면을 켠 뒤 다시 시도해 주세요.";
constexpr const char* kNoAssertion = "원격 작업용 화면 유지에 실패했습니다.";
constexpr const char* kNoDimming = "이 화면은 원격 작업용 감광을 지원하지 않습니다.";

constexpr int kHoldWakeMs = 500;

// The write end of the self-pipe that SIGTERM and SIGHUP write to while a
// hold runs: a signal handler can reach nothing but a global.
volatile sig_atomic_t gHoldSignalPipe = -1;

void noteHoldSignal(int) {
  const int saved = errno;
  if (gHoldSignalPipe >= 0) (void)::write(gHoldSignalPipe, "s", 1);
  errno = saved;
}

// While it lives, SIGTERM and SIGHUP end a hold through a self-pipe instead
// of ending the process, so that the displays come back first.
class HoldSignals {
 public:
  HoldSignals() {
    auto pipe = platform::makePipe();
    if (!pipe) return;  // the signals keep their usual effect
    pipe_ = std::move(*pipe);
    platform::setNonBlocking(pipe_.write.get());
    gHoldSignalPipe = pipe_.write.get();
    struct sigaction action {};
    action.sa_handler = noteHoldSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGHUP, &action, &previousHangUp_);
  }
  ~HoldSignals() {
    if (!pipe_.read) return;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGHUP, &previousHangUp_, nullptr);
    gHoldSignalPipe = -1;
  }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

  int fd() const { return pipe_.read.get(); }

 private:
  platform::Pipe pipe_;
  struct sigaction previousTerm_ {};
  struct sigaction previousHangUp_ {};
};

bool sendBlankingReady(const DisplayBlankingReady& ready, int output) {
  try {
    return DisplayBlankingChannel::send(json::encode(ready) + "\n", output);
  } catch (const json::EncodeError&) {
    return false;
  }
}

// Waits for `input` or a signal, at most `timeoutMs` (-1: as long as it
// takes). The byte read, or none at end of input, on a failed read, or when
// a signal came; `timedOut` tells a quiet wait apart.
std::optional<char> nextHoldByte(int input, const HoldSignals& signals, int timeoutMs, bool& timedOut) {
  timedOut = false;
  for (;;) {
    pollfd waits[2] = {{input, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    const int ready = ::poll(waits, signals.fd() >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || waits[1].revents != 0) return std::nullopt;
    if (ready == 0) {
      timedOut = true;
      return std::nullopt;
    }
    char byte = 0;
    return ::read(input, &byte, 1) == 1 ? std::optional<char>(byte) : std::nullopt;
  }
}

}  // namespace

DisplayBlankingNative::Facilities DisplayBlankingNative::Facilities::system() {
  return {platform::Displays::system(), platform::Gamma::system(), platform::Console::system(),
          platform::PowerAssertions::system()};
}

std::optional<std::string> DisplayBlankingNative::uuid(uint32_t display) const {
  const auto facts = facilities_.displays.facts(display);
  return facts ? facts->uuid : std::nullopt;
}

std::optional<BlankingTable> DisplayBlankingNative::read(uint32_t display) const {
  const uint32_t capacity = facilities_.gamma.capacity(display);
  if (capacity < 1 || capacity > maximumSamples) return std::nullopt;
  const platform::GammaReading reading = facilities_.gamma.read(display, capacity);
  if (reading.status != platform::Gamma::success || reading.sampleCount < 1 || reading.sampleCount > capacity) {
    return std::nullopt;
  }
  BlankingTable table;
  for (auto [from, to] : {std::pair{&reading.red, &table.red}, std::pair{&reading.green, &table.green},
                          std::pair{&reading.blue, &table.blue}}) {
    if (from->size() < reading.sampleCount) return std::nullopt;
    to->assign(from->begin(), from->begin() + reading.sampleCount);
    for (float sample : *to) {
      if (!std::isfinite(sample) || sample < 0) return std::nullopt;  // -0 passes
    }
  }
  return table;
}

bool DisplayBlankingNative::write(uint32_t display, const BlankingTable& table) {
  if (!table.usable()) return false;
  return facilities_.gamma.write(display, table.red, table.green, table.blue) == platform::Gamma::success;
}

Expected<std::vector<DisplayBlankingLease>, QuorvaneError> DisplayBlankingNative::capture() const {
  // Blanking starts only in an unlocked session on the physical console.
  const auto session = facilities_.console.currentSession();
  const auto isTrue = [&](const char* key) {
    const auto found = session->find(key);
    return found != session->end() && found->is_boolean() && found->get<bool>();
  };
  if (!session || isTrue("CGSSessionScreenIsLocked") || !isTrue("kCGSSessionOnConsoleKey")) {
    return Unexpected{QuorvaneError(kUnlockFirst)};
  }

  const platform::DisplayListing online = facilities_.displays.online(maximumDisplays);
  if (online.status != 0 || online.numbers.empty()) return Unexpected{QuorvaneError(kNoDisplays)};

  std::vector<DisplayBlankingLease> leases;
  for (uint32_t number : online.numbers) {
    const auto facts = facilities_.displays.facts(number);
    const auto table = read(number);
    if (!facts || facts->asleep || !facts->uuid || !table) return Unexpected{QuorvaneError(kWakeDisplays)};
    leases.push_back({number, *facts->uuid, *table, table->black()});
  }
  return leases;
}

bool DisplayBlankingNative::restore(const std::vector<DisplayBlankingLease>& leases) {
  bool restored = true;
  for (const auto& lease : leases) {
    // Gone, or another display took its number: nothing of ours is there.
    if (uuid(lease.id) != lease.uuid) continue;
    const auto current = read(lease.id);
    if (!current) {
      restored = false;
      continue;
    }
    // Somebody else changed the display since: leave their table alone.
    if (!lease.mayRestore(lease.uuid, current)) continue;
    if (!write(lease.id, lease.original) || read(lease.id) != lease.original) restored = false;
  }
  return restored;
}

bool DisplayBlankingNative::stillHeld(const std::vector<DisplayBlankingLease>& leases) const {
  for (const auto& lease : leases) {
    if (uuid(lease.id) != lease.uuid || read(lease.id) != lease.applied) return false;
    const auto facts = facilities_.displays.facts(lease.id);
    if (!facts || facts->asleep) return false;
  }
  return true;
}

void DisplayBlankingNative::hold(int input, int output) {
  const HoldSignals signals;
  auto captured = capture();
  if (!captured) {
    sendBlankingReady({false, captured.error().message, std::nullopt}, output);
    return;
  }
  std::vector<DisplayBlankingLease> leases = *std::move(captured);
  if (!sendBlankingReady({true, std::nullopt, leases}, output)) {
    restore(leases);
    return;
  }
  bool timedOut = false;
  if (nextHoldByte(input, signals, -1, timedOut) != 'g') {
    restore(leases);
    return;
  }

  std::vector<uint32_t> assertions;
  std::optional<std::string> failure;
  for (std::string_view type : {platform::PowerAssertions::preventUserIdleDisplaySleep,
                                platform::PowerAssertions::preventUserIdleSystemSleep}) {
    const auto id = facilities_.power.create(type, platform::PowerAssertions::levelOn, assertionName);
    if (!id) {
      failure = kNoAssertion;
      break;
    }
    assertions.push_back(*id);
  }
  for (auto& lease : leases) {
    if (failure) break;
    const BlankingTable black = lease.applied;
    const bool written = write(lease.id, black);
    // A read-back that fails is no failure here: the first check of the
    // hold below finds the display unreadable and ends holding.
    const auto readBack = read(lease.id);
    if (readBack) lease.applied = *readBack;
    if (!written || (readBack && *readBack != black)) failure = kNoDimming;
  }

  if (failure) {
    sendBlankingReady({false, *failure, std::nullopt}, output);
  } else if (sendBlankingReady({true, std::nullopt, std::nullopt}, output)) {
    for (;;) {
      const auto byte = nextHoldByte(input, signals, kHoldWakeMs, timedOut);
      if (!timedOut && (!byte || *byte == '\n')) break;
      // A display replaced, reset by somebody else or put to sleep is let go at once.
      if (!stillHeld(leases)) break;
    }
  }
  restore(leases);
  for (uint32_t id : assertions) facilities_.power.release(id);
}

}  // namespace tw
