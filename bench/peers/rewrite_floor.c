/* The least work a rewrite through a temporary file in the working directory can do:
 * open and read the file, create and write the temporary file, give it the file's mode and
 * rename it over the file. No search, no locks, no checks, no yield; the content is copied as it
 * is. A reference row, not a peer: any rewrite that searches must at least read every byte into
 * its own memory and write it back, where cp copies inside the kernel.
 *
 * Usage: rewrite_floor FILE... */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[1 << 20];

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const int in = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      perror(argv[i]);
      return 1;
    }
    const int out = open("rewrite-floor.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      perror("rewrite-floor.tmp");
      return 1;
    }
    ssize_t got;
    while ((got = read(in, buffer, sizeof buffer)) > 0) {
      if (write(out, buffer, (size_t)got) != got) {
        perror("write");
        return 1;
      }
    }
    if (got < 0 || fchmod(out, 0644) != 0 || close(in) != 0 || close(out) != 0 ||
        rename("rewrite-floor.tmp", argv[i]) != 0) {
      perror(argv[i]);
      return 1;
    }
  }
  return 0;
}
