// The run's deadline on POSIX systems: a thread that sleeps until it passes.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/deadline.h"
#include "platform/stand_in.h"

namespace corvendale::platform {

namespace {

timespec deadlineEnd;

void* waitForTheDeadline(void*) {
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadlineEnd, nullptr) == EINTR) {
  }
  // _exit, not exit: nothing of the run (its destructors, a library's handlers) runs on this
  // thread while the main thread is where it is; the lock goes with the process.
  if (printStandIn()) ::_exit(1);
  return nullptr;
}

}  // namespace

void armDeadline(std::chrono::milliseconds bound) {
  ::clock_gettime(CLOCK_MONOTONIC, &deadlineEnd);
  auto ns = std::chrono::nanoseconds(bound).count() + deadlineEnd.tv_nsec;
  deadlineEnd.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadlineEnd.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // The thread takes no signal meant for the process, so that the main thread's calls see them
  // as before.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // A thread that cannot be made leaves the run without a deadline: every wait of its own is
  // still bounded.
  pthread_t thread;
  (void)::pthread_create(&thread, &attributes, &waitForTheDeadline, nullptr);
  ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace corvendale::platform
