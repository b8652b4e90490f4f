/* The least work a rewrite through a temporary file in the working directory can do:
 * open and read the file, create and write the temporary file, give it the file's mode and
 * rename it over the file. No search, no locks, no checks, no yield; the content is copied as it
 * is. A reference row, not a peer: any rewrite that searches must at least read every byte into
 * its own memory and write it back, where cp copies inside the kernel.
 *
 * With --checks it also takes the steps mirevo takes around every rewrite, still without a
 * search: both files opened without following links and without blocking, checked and locked;
 * before the rename, the file's state checked again by name (lost update), the write permission
 * asked (not for root), the temporary file's name checked; a yield after each file. That row is
 * the floor of any rewrite that keeps those safeguards.
 *
 * With --passes N each file is rewritten N times in a row, as mirevo does with N pairs.
 *
 * Usage: rewrite_floor [--checks] [--passes N] FILE... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[1 << 20];
static const char temp[] = "rewrite-floor.tmp";

static int fail(const char* what) {
  perror(what);
  return 1;
}

static int rewrite(const char* path, int checks) {
  struct stat st;
  const int nofollow = checks ? O_NOFOLLOW | O_NONBLOCK : 0;
  const int in = open(path, O_RDONLY | O_CLOEXEC | nofollow);
  if (in < 0) return fail(path);
  if (checks && (fstat(in, &st) != 0 || flock(in, LOCK_EX | LOCK_NB) != 0)) return fail(path);
  const int out = checks ? open(temp, O_RDWR | O_CREAT | O_CLOEXEC | nofollow, 0600)
                         : open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return fail(temp);
  if (checks && (fstat(out, &st) != 0 || flock(out, LOCK_EX | LOCK_NB) != 0)) return fail(temp);
  ssize_t got;
  while ((got = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, (size_t)got) != got) return fail("write");
  }
  if (got < 0 || fchmod(out, 0644) != 0) return fail(path);
  if (checks && lstat(path, &st) != 0) return fail(path);
  if (close(in) != 0) return fail(path);
  if (checks && geteuid() != 0 && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
    return fail(path);
  }
  if (checks && lstat(temp, &st) != 0) return fail(temp);
  if (rename(temp, path) != 0 || close(out) != 0) return fail(path);
  if (checks) sched_yield();
  return 0;
}

int main(int argc, char** argv) {
  int checks = 0;
  long passes = 1;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--checks") == 0) {
      checks = 1;
    } else if (strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
      passes = strtol(argv[++i], NULL, 10);
    } else {
      break;
    }
  }
  for (; i < argc; ++i) {
    for (long pass = 0; pass < passes; ++pass) {
      if (rewrite(argv[i], checks) != 0) return 1;
    }
  }
  return 0;
}
