/* Per-thread CPU times for the benchmark, loaded with LD_PRELOAD: every
 * thread the tool starts reports its user and system time when it ends,
 * and the main thread when the process exits, one line each on the file
 * named by QVXFER_THREAD_TIMES, so that the critical path can be seen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

static void report(const char *thread) {
  const char *path = getenv("QVXFER_THREAD_TIMES");
  struct rusage usage;
  if (path == NULL || getrusage(RUSAGE_THREAD, &usage) != 0) return;
  FILE *out = fopen(path, "a");
  if (out == NULL) return;
  fprintf(out, "%s %ld %ld\n", thread, usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec,
          usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec);
  fclose(out);
}

struct start {
  void *(*routine)(void *);
  void *argument;
};

static void *timed(void *data) {
  struct start start = *(struct start *)data;
  free(data);
  void *result = start.routine(start.argument);
  report("helper");
  return result;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *), void *argument) {
  static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  if (real == NULL) real = (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))dlsym(RTLD_NEXT, "pthread_create");
  struct start *start = malloc(sizeof *start);
  if (start == NULL) return real(thread, attributes, routine, argument);
  start->routine = routine;
  start->argument = argument;
  int status = real(thread, attributes, timed, start);
  if (status != 0) free(start);
  return status;
}

__attribute__((destructor)) static void main_thread_ends(void) { report("main"); }
