/* Preloaded into the service for the soak: SIGUSR1 ends the process through exit(0), so that
 * LeakSanitizer's check at exit runs (the service itself has no orderly shutdown). The signal is
 * blocked in every thread and taken by a thread of its own, outside any signal handler. */
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

static sigset_t usr1;

static void* waitForUsr1(void* unused) {
  (void)unused;
  int signal = 0;
  sigwait(&usr1, &signal);
  exit(0);
}

__attribute__((constructor)) static void startWaiter(void) {
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, NULL); /* inherited by every thread started later */
  pthread_t waiter;
  pthread_create(&waiter, NULL, waitForUsr1, NULL);
  pthread_detach(waiter);
}
