#include "platform/runtime/crypto/thread_state.hpp"

#include <gtest/gtest.h>

#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw::platform::crypto {
namespace {

// OpenSSL tells a provider when a thread's state ends, through a handler the
// provider registers on that thread: this provider, loaded into a library
// context of its own so that nothing else sees it, only counts those ends.
struct ThreadEndCounter {
  const OSSL_CORE_HANDLE* handle = nullptr;
  OSSL_FUNC_core_thread_start_fn* threadStart = nullptr;
  std::atomic<int> ends{0};
};

void countThreadEnd(void* counter) { ++static_cast<ThreadEndCounter*>(counter)->ends; }

void forgetCounter(void* counter) { delete static_cast<ThreadEndCounter*>(counter); }

int startCounter(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out, void** context) {
  auto counter = std::make_unique<ThreadEndCounter>();
  counter->handle = handle;
  for (; in->function_id != 0; ++in) {
    if (in->function_id == OSSL_FUNC_CORE_THREAD_START) counter->threadStart = OSSL_FUNC_core_thread_start(in);
  }
  static const OSSL_DISPATCH functions[] = {
      {OSSL_FUNC_PROVIDER_TEARDOWN, reinterpret_cast<void (*)()>(forgetCounter)}, {0, nullptr}};
  *out = functions;
  *context = counter.release();
  return 1;
}

class ThreadEndCounterProvider {
 public:
  ThreadEndCounterProvider() {
    OSSL_PROVIDER_add_builtin(library_, "tw-thread-end-counter", startCounter);
    provider_ = OSSL_PROVIDER_load(library_, "tw-thread-end-counter");
  }
  ~ThreadEndCounterProvider() {
    if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(library_);
  }

  ThreadEndCounter* counter() const {
    return provider_ == nullptr ? nullptr : static_cast<ThreadEndCounter*>(OSSL_PROVIDER_get0_provider_ctx(provider_));
  }

  // Registers the calling thread: its end is then counted.
  bool watchThisThread() const {
    ThreadEndCounter* c = counter();
    return c != nullptr && c->threadStart != nullptr && c->threadStart(c->handle, countThreadEnd, c) == 1;
  }

 private:
  OSSL_LIB_CTX* library_ = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* provider_ = nullptr;
};

// Keeps a thread between waking its waiters and the system's own destructors
// (a thread_local object ends in between) until the test has looked: this is
// where a loaded machine leaves it when the program exits.
struct ThreadExitGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;

  void pass() {
    std::unique_lock lock(mutex);
    // Bounded: a Qt whose wait() joins the thread never gets here first.
    opened.wait_for(lock, std::chrono::seconds(5), [this] { return open; });
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// The thread shares its gate: it passes the gate after the test has
// released it, and may still be leaving the gate's wait when the test has
// returned.
struct HeldAtThreadExit {
  std::shared_ptr<ThreadExitGate> gate;
  ~HeldAtThreadExit() { gate->pass(); }
};

// A Qt thread wakes its waiters before the system runs OpenSSL's own
// destructor for it: the state must be gone by then, or a program that exits
// right after waiting for its pool loses it.
TEST(OpenSslThreadStateTest, AQtThreadsStateIsReleasedBeforeItsWaitersWake) {
  const ThreadEndCounterProvider provider;
  ASSERT_NE(provider.counter(), nullptr);
  const auto gate = std::make_shared<ThreadExitGate>();
  std::atomic<bool> watched{false};
  const std::unique_ptr<QThread> thread(QThread::create([&] {
    thread_local HeldAtThreadExit held{gate};
    (void)sha256(std::string_view("state for this thread"));
    (void)randomBytes(16);
    watched = provider.watchThisThread();
  }));
  thread->start();
  ASSERT_TRUE(thread->wait());
  const int endsWhenWaitReturned = provider.counter()->ends.load();
  gate->release();
  // The thread's last step may still count: the counter outlives it.
  for (int spins = 0; provider.counter()->ends.load() == 0 && spins < 5'000'000; ++spins) QThread::yieldCurrentThread();
  EXPECT_TRUE(watched);
  EXPECT_EQ(endsWhenWaitReturned, 1);
}

// Run in a process of its own: exits while a thread that holds OpenSSL state
// is still ending, as Qt's network thread can be, and has the process's last
// exit handler tell whether that thread's end still freed its state.
[[noreturn]] void exitWhileAThreadIsEnding() {
  skipOpenSslTeardownAtExit();
  static const auto gate = std::make_shared<ThreadExitGate>();
  static ThreadEndCounterProvider* provider = nullptr;
  // Registered before OpenSSL is first used: runs after anything OpenSSL
  // would do at exit.
  std::atexit([] {
    gate->release();
    for (int spins = 0; provider->counter()->ends.load() == 0 && spins < 5'000'000; ++spins) std::this_thread::yield();
    std::_Exit(provider->counter()->ends.load() == 1 ? 0 : 1);
  });
  // Kept through the exit handlers: the thread's end reaches it last.
  provider = new ThreadEndCounterProvider;
  std::atomic<int> watched{0};  // 1 watched, -1 could not be
  // OpenSSL called directly, as Qt's TLS does: no wrapper of ours releases it.
  std::thread([&watched] {
    thread_local HeldAtThreadExit held{gate};
    unsigned char bytes[16];
    const bool drew = RAND_bytes(bytes, sizeof bytes) == 1;
    watched = drew && provider->watchThisThread() ? 1 : -1;
  }).detach();
  while (watched.load() == 0) std::this_thread::yield();
  if (watched.load() != 1) std::_Exit(2);
  std::exit(0);
}

TEST(OpenSslThreadStateTest, AThreadStillEndingWhenTheProcessExitsFreesItsState) {
  // A fresh process, in which OpenSSL is first used by the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileAThreadIsEnding(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw::platform::crypto
