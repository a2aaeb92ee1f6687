#pragma once

namespace tw::platform::crypto {

// Has the calling thread free what OpenSSL keeps for it (its error queue and
// random generators) as the thread ends, before anything waiting for it wakes.
//
// OpenSSL frees that state from a destructor of its own that the system runs
// once the thread has ended. Qt's threads (every pool thread) are detached and
// tell those waiting that they have finished before that point, so a program
// that waits for its pools and then exits can end, and OpenSSL tear itself
// down, first: the state is then lost, and LeakSanitizer reports it. Every
// entry of this wrapper that calls OpenSSL calls this first; it costs a
// lookup once the thread is registered. A thread of ours that reaches OpenSSL
// through another library (Qt's TLS) calls it as it starts. Threads that are
// joined (std::thread) and the main thread need none of it, but take no harm.
void releaseThreadStateAtThreadEnd();

// Keeps OpenSSL from tearing itself down as the process exits, for a process
// with threads that nothing of ours can reach: Qt's network thread does TLS
// of its own, is never joined, and may still be ending when the main thread
// exits. Torn down first, OpenSSL no longer frees that thread's state (its
// error queue and random generators) as the thread ends, and loses it; not
// torn down, every thread frees its own as it ends and the process's end
// takes the rest. Takes effect only before the process's first use of OpenSSL.
void skipOpenSslTeardownAtExit();

}  // namespace tw::platform::crypto
