#!/usr/bin/env python3
"""The progress line and the summary under a pseudo-terminal, and one way of naming a file
everywhere. A large file's line shows the files done of the total, its bytes done of its size
with the rate, the pair count and the file's name, and moves while the file is read (with -j1 and
with files in flight); the look before the first replacement says what it does; into a pipe
nothing of it is written. The summary groups digits and says
"1 pair", "1 file", "1 replacement", and names the pairs that matched nothing, after a run and
after a dry run. The dry run, the JSON "display" field, the diff and a failure's message name a
file below the working directory the same way. Usage: progress_pty.py MIREVO"""
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MIREVO = os.path.abspath(sys.argv[1])
# Dense pairs that cost time on every byte, so a large file takes long enough for redraws.
SLOW_PAIRS = "aa b\nb aa\n" * 4
LARGE = 96 << 20


def environment(term="xterm"):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["TERM"] = term
    return env


class Session:
    """mirevo on a pseudo-terminal of 100 columns; everything it writes is in `seen`."""

    def __init__(self, cwd, args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.system("stty cols 100 rows 30 2>/dev/null")
                os.execve(MIREVO, [MIREVO, "--console"] + args, environment())
            finally:
                os._exit(127)
        self.seen = b""

    def read_some(self, left):
        if not select.select([self.fd], [], [], left)[0]:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        self.seen += chunk
        return bool(chunk)

    def expect(self, pattern, timeout=30.0):
        """Waits for `pattern` (a bytes regex) and returns its match."""
        deadline = time.monotonic() + timeout
        while True:
            match = re.search(pattern, self.seen)
            if match:
                return match
            left = deadline - time.monotonic()
            if left <= 0 or not self.read_some(left):
                raise AssertionError(f"no {pattern!r} in {self.seen[-2000:]!r}")

    def finish(self, timeout=60.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.read_some(deadline - time.monotonic()):
            pass
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}")


def large_tree(root):
    """Three small files in t/, then (level by level) the large one in t/sub/."""
    os.makedirs(os.path.join(root, "t", "sub"))
    for i in range(3):
        with open(os.path.join(root, "t", f"s{i}.log"), "w") as f:
            f.write("aa\n")
    with open(os.path.join(root, "t", "sub", "big.log"), "wb") as f:
        f.write(b"a" * LARGE)
    with open(os.path.join(root, "pairs.txt"), "w") as f:
        f.write(SLOW_PAIRS)


# The progress line of a large file, read and stopped with Ctrl-C once it has moved.
PROGRESS_CASES = [
    ("one file after another", []),
    ("four files in flight", ["-j", "4"]),
]
LINE = (rb"\r\[[# ]{10}\] 3/4 files  ([0-9.]+) MiB of 96\.0 MiB, [0-9.]+ MiB/s  8 pairs  "
        rb"t/sub/big\.log\x1b\[K")

for label, extra in PROGRESS_CASES:
    root = tempfile.mkdtemp()
    try:
        large_tree(root)
        session = Session(root, ["--dry-run", "-r"] + extra + ["t/*.log", "pairs.txt"])
        first = session.expect(LINE)
        # A later redraw shows more of the file read.
        later = session.expect(LINE + rb".*?" + LINE)
        done = [float(m) for m in re.findall(LINE, later.group(0))]
        check(label + ": the bytes move", done[-1] > float(first.group(1)), repr(done))
        os.kill(session.pid, signal.SIGINT)
        status = session.finish()
        # Stopped, it dies of the signal, as a shell's loop around it needs to see.
        check(label + ": stopped by Ctrl-C", status == -signal.SIGINT, f"status {status}")
        check(label + ": summary", b"mirevo: interrupted: 3 of 4 files, 8 pairs, " in session.seen,
              repr(session.seen[-500:]))
    finally:
        shutil.rmtree(root)

# A run of several files looks at every one before its first replacement: the line says so, with
# the files looked at so far and no file's name. The slow pairs undo each other, so the look reads
# the large file to its end.
root = tempfile.mkdtemp()
try:
    large_tree(root)
    session = Session(root, ["-r", "-j1", "t/*.log", "pairs.txt"])
    session.expect(rb"\r\[[# ]{10}\] looking at every file first: [0-3]/4 files  [0-9.]+ MiB of "
                   rb"96\.0 MiB(, [0-9.]+ MiB/s)?  8 pairs  \x1b\[K")
    os.kill(session.pid, signal.SIGINT)
    status = session.finish()
    check("the look: stopped by Ctrl-C", status == -signal.SIGINT, f"status {status}")
finally:
    shutil.rmtree(root)

# Into a pipe the same run writes no progress line at all.
root = tempfile.mkdtemp()
try:
    large_tree(root)
    with open(os.path.join(root, "t", "sub", "big.log"), "wb") as f:
        f.write(b"a" * (8 << 20))
    run = subprocess.run([MIREVO, "--console", "--dry-run", "-r", "t/*.log", "pairs.txt"],
                         cwd=root, env=environment(), capture_output=True, stdin=subprocess.DEVNULL)
    check("pipe: status", run.returncode == 0, run.stderr)
    check("pipe: no progress line", b"\r" not in run.stderr and b"\x1b" not in run.stderr,
          repr(run.stderr))
finally:
    shutil.rmtree(root)

# The summary on a terminal: (label, files, pair file, arguments, texts expected in order).
SUMMARY_CASES = [
    ("one of each", {"a.txt": "cat"}, "cat dog\n", [],
     [rb"mirevo: done: 1 of 1 file, 1 pair, 3 bytes in [0-9.]+ s; "
      rb"1 replacement in 1 file, 0 files unchanged\r\n"]),
    ("grouped, and the pair that matched nothing", {"a.txt": "x" * 1500, "b.txt": "none"},
     "x y\nnowhere z\n", [],
     [rb"mirevo: done: 2 of 2 files, 2 pairs, [0-9.]+ KiB in [0-9.]+ s; "
      rb"1,500 replacements in 1 file, 1 file unchanged\r\n",
      rb"mirevo: warning: 1 of 2 pairs matched nothing in any file:\r\n  pair 2: 'nowhere'\r\n"]),
    ("dry run, grouped, and the pair that matched nothing", {"a.txt": "x" * 1500, "b.txt": "none"},
     "x y\nnowhere z\n", ["--dry-run"],
     [rb"a\.txt: 1,500 replacements: 'x' 1,500\r\n",
      rb"1,500 replacements would be made in 1 file, 1 file would stay unchanged\r\n",
      rb"mirevo: warning: 1 of 2 pairs matched nothing in any file:\r\n  pair 2: 'nowhere'\r\n"]),
    ("many files", {f"f{i}.txt": "cat" for i in range(1001)}, "cat dog\n", [],
     [rb"mirevo: done: 1,001 of 1,001 files, 1 pair, [0-9.]+ KiB in [0-9.]+ s; "
      rb"1,001 replacements in 1,001 files, 0 files unchanged\r\n"]),
]

for label, files, pairs, extra, expected in SUMMARY_CASES:
    root = tempfile.mkdtemp()
    try:
        for name, content in files.items():
            with open(os.path.join(root, name), "w") as f:
                f.write(content)
        with open(os.path.join(root, "pairs.lst"), "w") as f:
            f.write(pairs)
        session = Session(root, extra + ["*.txt", "pairs.lst"])
        status = session.finish()
        check(label + ": status", status == 0, f"status {status}: {session.seen!r}")
        at = 0
        for pattern in expected:
            match = re.compile(pattern).search(session.seen, at)
            check(label, match is not None, f"no {pattern!r} after {at} in {session.seen!r}")
            at = match.end() if match else at
    finally:
        shutil.rmtree(root)

# One name for a file below the working directory, and the absolute path for one outside it,
# in the dry run, the JSON, the diff and a failure's message.
root = tempfile.mkdtemp()
try:
    os.makedirs(os.path.join(root, "w", "sub"))
    os.makedirs(os.path.join(root, "other"))
    inside = os.path.join(root, "w", "sub", "x.txt")
    outside = os.path.join(root, "other", "y.txt")
    for path in (inside, outside):
        with open(path, "w") as f:
            f.write("a cat\n")
    cwd = os.path.join(root, "w")
    NAME_CASES = [
        ("inside", "sub/*.txt", "sub/x.txt", inside, "a/sub/x.txt"),
        ("outside", "../other/*.txt", outside, outside, "a/../other/y.txt"),
    ]
    for label, target, shown, absolute, diff_name in NAME_CASES:
        def run(*args):
            return subprocess.run([MIREVO, "--console", *args, "--pair", "cat", "dog", target],
                                  cwd=cwd, env=environment(), capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL)

        dry = run("--dry-run")
        check(label + ": dry run", dry.stdout.startswith(shown + ": 1 replacement"), dry.stdout)
        record = json.loads(run("--dry-run", "--json").stdout.splitlines()[0])
        check(label + ": json path stays absolute", record["path"] == absolute, record)
        check(label + ": json display", record["display"] == shown, record)
        diff = run("--diff").stdout
        check(label + ": diff", f"--- {diff_name}\t\n" in diff, diff)
        # A file another program holds locked stops the run with a message naming it.
        holder = os.open(absolute, os.O_RDONLY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        failed = run()
        os.close(holder)
        check(label + ": message", failed.returncode == 1 and
              f"cannot lock '{shown}': sharing violation" in failed.stderr and
              f"'{shown}' was not changed." in failed.stderr, failed.stderr)
finally:
    shutil.rmtree(root)

for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
