#include "platform/runtime/crypto/thread_state.hpp"

#include <unistd.h>

#include <QThreadStorage>

#include <openssl/crypto.h>

namespace tw::platform::crypto {
namespace {

// Deleted by Qt as the thread it belongs to finishes (QThreadStorage), which
// for a Qt thread is before its waiters wake. OpenSSL's own destructor then
// finds nothing left; OPENSSL_thread_stop does nothing once OpenSSL has torn
// itself down.
struct OpenSslThreadEnd {
  ~OpenSslThreadEnd() { OPENSSL_thread_stop(); }
};

}  // namespace

void releaseThreadStateAtThreadEnd() {
  // Called before every OpenSSL call: after a thread's first, one flag read.
  thread_local bool registered = false;
  if (registered) return;
  registered = true;
  // The main thread's state goes with the process (or with OpenSSL's own
  // teardown at exit); and Qt finishes the main thread's storage with each
  // application object, so an entry made after the last one would never be
  // deleted.
  if (::gettid() == ::getpid()) return;
  // Never destroyed: a thread that ends during the program's exit still finds it.
  static auto* const ends = new QThreadStorage<OpenSslThreadEnd*>;
  if (!ends->hasLocalData()) ends->setLocalData(new OpenSslThreadEnd);
}

void skipOpenSslTeardownAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace tw::platform::crypto
