// The real binary run from a shell, for the end-to-end tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/TempTree.h"

namespace mirevo::testing {

// `word` quoted for the shell.
inline std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct ShellResult {
  int status;  // the exit status, or -1 when the shell was killed
  std::string out;
  std::string err;
};

// Runs `command` in `directory` with no terminal and no display, where the function "mirevo"
// runs the binary under test in the terminal front end. Standard output and error are caught in
// files of their own outside `directory`, which may be any directory, the root of a tree included.
inline ShellResult Shell(const std::string& directory, const std::string& command) {
  const char* base = std::getenv("TMPDIR");
  std::string out = std::string(base != nullptr ? base : "/tmp") + "/mirevo-shell-XXXXXX";
  std::string err = out;
  const int outFd = ::mkstemp(out.data());
  const int errFd = ::mkstemp(err.data());
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  const std::string line = "cd " + Quote(directory) +
                           " && mirevo() { env -u DISPLAY -u WAYLAND_DISPLAY " +
                           Quote(MIREVO_BINARY) + " --console \"$@\"; } && { " + command +
                           "; } </dev/null >" + Quote(out) + " 2>" + Quote(err);
  const int raw = std::system(line.c_str());
  ShellResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return result;
}

}  // namespace mirevo::testing
