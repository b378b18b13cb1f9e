/* Preloaded into a test host: lets the first REFUSE_THREADS_AFTER thread
 * creations through and refuses every later one with EAGAIN, as a host out
 * of threads or memory would, so the tests reach the paths where a worker
 * cannot be started. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static CreateFn next_create;
static atomic_long left;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void Setup(void) {
  next_create = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
  const char* env = getenv("REFUSE_THREADS_AFTER");
  atomic_store(&left, env ? atol(env) : 0);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  pthread_once(&once, Setup);
  if (atomic_fetch_sub(&left, 1) <= 0) return EAGAIN;
  return next_create(thread, attr, start, arg);
}
