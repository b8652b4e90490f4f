// Starts a program traced and holds it at the entry of the first of the named system calls that
// any of its threads makes, before the call has done anything, until the test says go on: a
// handshake for a test that must act at an exact moment of another process, without a race.
//
//   hold_at_call HELD GO CALL[,CALL...] PROGRAM [ARG...]
//
// HELD and GO are FIFOs the test keeps open. Once a thread is held, "held" and its thread id are
// written to HELD as one line; the call goes on once a line can be read from GO. A program that
// ends without making any of the calls gets "ended" written to HELD instead, so the test never
// waits for nothing. Only the held thread stops; the others run on. The program's children are
// followed too: the first of the calls in any of them is held. The exit status is the
// program's (128 + the signal that ended it), 125 where this tool itself failed.
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr int kToolFailed = 125;

struct Call {
  std::string_view name;
  long number;
};

// The calls the tests hold at; the numbers are the build machine's own.
constexpr Call kCalls[] = {
#ifdef SYS_rename
    {"rename", SYS_rename},
#endif
    {"renameat", SYS_renameat},     {"renameat2", SYS_renameat2}, {"linkat", SYS_linkat},
    {"unlinkat", SYS_unlinkat},     {"openat", SYS_openat},       {"read", SYS_read},
    {"write", SYS_write},           {"pread64", SYS_pread64},     {"fchmod", SYS_fchmod},
    {"flistxattr", SYS_flistxattr},
};

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "hold_at_call: %s: %s\n", what, std::strerror(errno));
  std::exit(kToolFailed);
}

bool Parse(std::string_view list, std::set<long>& numbers) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    bool known = false;
    for (const Call& call : kCalls) {
      if (call.name == name) {
        numbers.insert(call.number);
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "hold_at_call: unknown system call '%.*s'\n",
                   static_cast<int>(name.size()), name.data());
      return false;
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return !numbers.empty();
}

void Tell(const char* fifo, const std::string& line) {
  const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die(fifo);
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Die(fifo);
  ::close(fd);
}

// Reads what the FIFO holds without waiting; true once a line end has come.
bool LineEnded(int fd) {
  char buffer[64];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (std::memchr(buffer, '\n', static_cast<std::size_t>(got)) != nullptr) return true;
  }
}

// Waits until a traced thread has something to report, or the FIFO `go` (if not -1) can be read.
// SIGCHLD is blocked and read from `signals`, so that a report that comes just before the wait
// still ends it.
void AwaitEvent(int signals, int go) {
  pollfd fds[2] = {{signals, POLLIN, 0}, {go, POLLIN, 0}};
  while (::poll(fds, go < 0 ? 1 : 2, -1) < 0) {
    if (errno != EINTR) Die("poll");
  }
  signalfd_siginfo info;
  while (::read(signals, &info, sizeof info) > 0) {
  }
}

// The signal that a stop of `tid` hands on as the thread goes on: none where the stop is the
// tracer's own (a new thread or process, an exec, a new one's first stop, or a group stop that a
// signal passed on has made, which passing it again would only make again); otherwise the
// program's own signal, delivered as it would be without the tracer.
int SignalToPass(pid_t tid, int status, std::set<pid_t>& known) {
  const int signal = WSTOPSIG(status);
  const bool tracers =
      (signal == SIGTRAP && (status >> 16) != 0) || (signal == SIGSTOP && known.insert(tid).second);
  siginfo_t info{};
  return !tracers && ::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0 ? signal : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: hold_at_call HELD GO CALL[,CALL...] PROGRAM [ARG...]\n");
    return kToolFailed;
  }
  const char* held = argv[1];
  const char* go = argv[2];
  std::set<long> calls;
  if (!Parse(argv[3], calls)) return kToolFailed;

  // SIGCHLD, which every stop of a traced thread sends, is read from a descriptor, so the tool
  // can wait for either a stop or the test's word while it holds one thread.
  sigset_t childSignals;
  sigemptyset(&childSignals);
  sigaddset(&childSignals, SIGCHLD);
  ::signal(SIGCHLD, SIG_DFL);
  if (::sigprocmask(SIG_BLOCK, &childSignals, nullptr) != 0) Die("sigprocmask");
  const int signals = ::signalfd(-1, &childSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) Die("signalfd");

  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    ::sigprocmask(SIG_UNBLOCK, &childSignals, nullptr);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) Die("ptrace");
    // Stopped until the tracer has set its options, so the program's first call is seen.
    ::raise(SIGSTOP);
    ::execvp(argv[4], argv + 4);
    Die(argv[4]);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) Die("waitpid");
  // The program's threads and children are followed (it may be started through script or a
  // shell); they die with this tool, so a test that gives up on them leaves nothing behind.
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                       PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, options) != 0) Die("ptrace");
  if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) Die("ptrace");

  std::set<pid_t> known{child};
  bool done = false;
  pid_t heldThread = 0;
  int goFd = -1;
  int exitStatus = kToolFailed;
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL | WNOHANG);
    if (tid < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) break;
      Die("waitpid");
    }
    if (tid == 0) {
      AwaitEvent(signals, goFd);
      if (goFd >= 0 && LineEnded(goFd)) {
        ::close(goFd);
        goFd = -1;
        ::ptrace(PTRACE_SYSCALL, heldThread, nullptr, 0);
      }
      continue;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      known.erase(tid);
      if (tid == child) {
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int pass = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (!done && ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY &&
          calls.count(static_cast<long>(info.entry.nr)) != 0) {
        // Left in its stop until the test's word comes; the other threads go on meanwhile.
        done = true;
        heldThread = tid;
        goFd = ::open(go, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (goFd < 0) Die(go);
        Tell(held, "held " + std::to_string(tid));
        continue;
      }
    } else {
      pass = SignalToPass(tid, status, known);
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, pass);
  }
  if (!done) Tell(held, "ended");
  return exitStatus;
}
