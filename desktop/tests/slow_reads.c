/* LD_PRELOAD shim for the desktop tests: a file below $TOLMARK_SLOW_PREFIX
 * answers each pread only after $TOLMARK_SLOW_MS milliseconds, as a slow
 * share does. The readers of executables read by pread; the file managers'
 * own typing reads with read, which is left alone, so that what is measured
 * is what our modules do to the file manager. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 4096
static unsigned char slow_fd[MAX_FDS];

static int is_slow_path(const char* path) {
  const char* prefix = getenv("TOLMARK_SLOW_PREFIX");
  return prefix && *prefix && path && strncmp(path, prefix, strlen(prefix)) == 0;
}

static void mark(int fd, const char* path) {
  if (fd >= 0 && fd < MAX_FDS) slow_fd[fd] = (unsigned char)is_slow_path(path);
}

static void wait_if_slow(int fd) {
  if (fd < 0 || fd >= MAX_FDS || !slow_fd[fd]) return;
  const char* ms = getenv("TOLMARK_SLOW_MS");
  const long delay = ms ? atol(ms) : 1000;
  struct timespec t = {delay / 1000, (delay % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

typedef int (*open_fn)(const char*, int, ...);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
#define NEXT(name, type)  \
  static type next_##name; \
  if (!next_##name) next_##name = (type)dlsym(RTLD_NEXT, #name)

int open(const char* path, int flags, ...) {
  NEXT(open, open_fn);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  const int fd = next_open(path, flags, mode);
  mark(fd, path);
  return fd;
}
int open64(const char* path, int flags, ...) {
  NEXT(open64, open_fn);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  const int fd = next_open64(path, flags, mode);
  mark(fd, path);
  return fd;
}
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  NEXT(pread, pread_fn);
  wait_if_slow(fd);
  return next_pread(fd, buf, count, offset);
}
ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  NEXT(pread64, pread_fn);
  wait_if_slow(fd);
  return next_pread64(fd, buf, count, offset);
}
