#!/usr/bin/env python3
"""The prompts under a pseudo-terminal: a value edited with the arrow keys is the edited value,
Tab completes a file name, a y/n question is asked again until the answer is y or n, a pair file
that gave warnings is asked about before the first write, and no escape sequence at all reaches a
terminal whose TERM is dumb or unset, or a standard error that is not a terminal.
Usage: prompt_pty.py MIREVO"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

MIREVO = os.path.abspath(sys.argv[1])
LEFT = b"\x1b[D"


class Session:
    """mirevo --console on a pseudo-terminal; `err_file`, if given, takes its standard error."""

    def __init__(self, cwd, term, err_file=None, args=()):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.pop("TERM", None)
        if term is not None:
            env["TERM"] = term
        env["HOME"] = cwd  # no personal line-editing settings
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                if err_file is not None:
                    err = os.open(err_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                    os.dup2(err, 2)
                os.execve(MIREVO, [MIREVO, "--console", *args], env)
            finally:
                os._exit(127)
        self.seen = b""

    def expect(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError(f"no {text!r} in {self.seen!r}")
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"ended before {text!r}: {self.seen!r}")
            self.seen += chunk

    def send(self, data):
        os.write(self.fd, data)

    def finish(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.1)[0]:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.seen += chunk
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
        os.kill(self.pid, 9)
        raise AssertionError(f"mirevo did not end: {self.seen!r}")


def make_tree():
    tree = tempfile.mkdtemp(prefix="mirevo-pty.")
    os.mkdir(os.path.join(tree, "sub"))
    with open(os.path.join(tree, "sub", "b.txt"), "w") as f:
        f.write("teh x\n")
    with open(os.path.join(tree, "pairs-for-test.txt"), "w") as f:
        f.write("teh the\n")
    return tree


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def edited_and_completed():
    tree = make_tree()
    try:
        s = Session(tree, "xterm")
        s.expect(b"Target directory [")
        s.expect(b"]: ")
        # "<tree>/ub", two steps left, "s": the value is "<tree>/sub".
        s.send(tree.encode() + b"/ub" + LEFT + LEFT + b"s\r")
        s.expect(b"Target file(s) (wildcards allowed) [")
        s.expect(b"]: ")
        s.send(b"*.txt\r")
        s.expect(b"Replace-String File [")
        s.expect(b"]: ")
        s.send(b"pairs-f\t")
        s.expect(b"or-test.txt")  # the rest of the name, drawn after what was typed
        s.send(b"\r")
        s.expect(b"Recurse into subdirectories (y/n) [n]: ")
        s.send(b"maybe\r")
        s.expect(b"Please answer y or n.")
        s.expect(b"Recurse into subdirectories (y/n) [n]: ", timeout=5)
        s.send(b"n\r")
        status = s.finish()
        check(status == 0, f"status {status}: {s.seen!r}")
        with open(os.path.join(tree, "sub", "b.txt")) as f:
            content = f.read()
        check(content == "the x\n", f"the target holds {content!r}: {s.seen!r}")
        with open(os.path.join(tree, "pairs-for-test.txt")) as f:
            check(f.read() == "teh the\n", "the pair file was changed")
    finally:
        shutil.rmtree(tree)


def no_escapes(term, err_to_file):
    tree = make_tree()
    err_file = os.path.join(tree, "err") if err_to_file else None
    try:
        s = Session(tree, term, err_file)
        if err_to_file:
            # The prompts go to standard error, so nothing shows on the terminal: the answer is
            # typed once the first prompt stands in the file.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    with open(err_file, "rb") as f:
                        if b"Target directory [" in f.read():
                            break
                except FileNotFoundError:
                    pass  # the child has not opened it yet
                time.sleep(0.05)
        else:
            s.expect(b"Target directory [")
        s.send(b"sub\r*.txt\rpairs-for-test.txt\ry\r")
        status = s.finish()
        output = s.seen
        if err_file:
            with open(err_file, "rb") as f:
                output += f.read()
        check(status == 0, f"status {status}: {output!r}")
        check(b"\x1b" not in output and b"\x9b" not in output, f"escape sequence in {output!r}")
        with open(os.path.join(tree, "sub", "b.txt")) as f:
            check(f.read() == "the x\n", f"the target was not rewritten: {output!r}")
    finally:
        shutil.rmtree(tree)


def warned_run_asks_first():
    tree = make_tree()
    try:
        target = os.path.join(tree, "sub", "b.txt")
        with open(os.path.join(tree, "warned.txt"), "w") as f:
            f.write("# renames\nteh the\nx\n")
        args = ("sub/b.txt", "warned.txt")
        question = b"warned.txt gave 2 warnings (above). Run anyway? [y/N] "
        # Enter alone is no: nothing is written.
        s = Session(tree, "xterm", args=args)
        s.expect(question)
        check(b"warned.txt:1: warning: '#' is a search string" in s.seen, f"{s.seen!r}")
        s.send(b"\r")
        status = s.finish()
        check(status == 0, f"status {status}: {s.seen!r}")
        check(b"not run; no file was touched" in s.seen, f"{s.seen!r}")
        with open(target) as f:
            check(f.read() == "teh x\n", f"written after no: {s.seen!r}")
        # Asked again until the answer is y or n; y runs.
        s = Session(tree, "dumb", args=args)
        s.expect(question)
        s.send(b"perhaps\r")
        s.expect(b"Please answer y or n.")
        s.expect(question)
        s.send(b"y\r")
        status = s.finish()
        check(status == 0, f"status {status}: {s.seen!r}")
        with open(target) as f:
            check(f.read() == "the \n", f"not written after y: {s.seen!r}")
        # --yes answers it, a dry run writes nothing to ask about: the warnings alone are shown.
        with open(target, "w") as f:
            f.write("teh x\n")
        for extra, content in ((("--dry-run",), "teh x\n"), (("--yes",), "the \n")):
            s = Session(tree, "xterm", args=extra + args)
            status = s.finish()
            check(status == 0, f"{extra}: status {status}: {s.seen!r}")
            check(b"Run anyway" not in s.seen and b"warned.txt:3: warning" in s.seen,
                  f"{extra}: {s.seen!r}")
            with open(target) as f:
                check(f.read() == content, f"{extra}: {s.seen!r}")
    finally:
        shutil.rmtree(tree)


CASES = [
    ("arrow keys edit, Tab completes, y/n asked again", edited_and_completed),
    ("TERM=dumb: no escape sequence", lambda: no_escapes("dumb", False)),
    ("TERM unset: no escape sequence", lambda: no_escapes(None, False)),
    ("standard error off the terminal: no escape sequence", lambda: no_escapes("xterm", True)),
    ("a pair file with warnings is asked about before the first write", warned_run_asks_first),
]

failed = 0
for name, case in CASES:
    try:
        case()
        print(f"ok   {name}")
    except AssertionError as e:
        failed += 1
        print(f"FAIL {name}: {e}")
sys.exit(1 if failed else 0)
