// The threads the library starts of its own: the removal of old captures
// and the live stream.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace snifflog {

// Starts main(arg) on a thread that takes no signal meant for the
// transport's process. Returns pthread_create's result.
inline int start_library_thread(pthread_t* thread, void* (*main)(void*), void* arg) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(thread, nullptr, main, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

}  // namespace snifflog
