#!/usr/bin/env python3
"""Long pair chains: the time and peak memory of each build given, side by side.

    bench/many_pairs.py [--pairs N] [--size BYTES] [--runs N] MIREVO [OTHER-MIREVO...]
    bench/many_pairs.py --targets [--runs N] MIREVO [BEFORE-MIREVO]

Without --targets: 100,000 short random pairs over 1.2 MB of text. The runs alternate (A, B, B,
A, ...), the file is put back before each run outside the timing, every build's output is checked
against the first's, and the medians are compared; peak memory is the largest resident set of
any run.

With --targets: the chain's targets, each checked and timed in one go, every run under a stack
limit of 1 MiB (as `ulimit -s 1024`). Pairs that meet no other pair are `w000000x z000000y`,
one a line, none of them found in the text (so the right bytes are the old ones):

  1. 1,000,000 such pairs in every mode (plain, -i, -w, --dry-run, --json, --diff, one file and
     eight at the default -j): no crash, the right bytes and counts;
  2. 100,000 of them on 1.2 MB of text: at most 3 x the time of one pair, at most 64 MiB;
  3. 1,000,000 of them on a 13-byte file: at most 1 s and 512 MiB (BEFORE, when given, in
     alternating runs beside it);
  4. 100,000 of them over eight small files at the default -j: at most 1.2 x the memory of -j1;
  5. a chain of 1,000 pairs that all meet (each search string the replacement before it, the
     first one found in the text): no slower than BEFORE, when given.

Targets 2 and 3 also give the runs' processor time (user and system), which a busy machine
inflates less than the wall time the targets are set in.
"""
import argparse
import json
import os
import random
import resource
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

STACK = 1 << 20  # the stack limit of every run with --targets


def short_pairs(count):
    """`count` pairs of 3 to 7 random lower-case letters, each replaced by its upper case: some
    occur in the text, most do not, as in a long list of renames."""
    rng = random.Random(gen.SEED + 2)
    pairs = []
    for _ in range(count):
        word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 7)))
        pairs.append((word.encode(), word.upper().encode()))
    return pairs


def apart_pairs(count):
    """Pairs that meet no other: neither search string nor replacement overlaps another's."""
    return [(b"w%06dx" % i, b"z%06dy" % i) for i in range(count)]


def meeting_pairs(count):
    """Each search string is the replacement of the pair before it."""
    return [(b"q%04dq" % i, b"q%04dq" % (i + 1)) for i in range(count)]


def limit_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (STACK, STACK))


def run(binary, cwd, args, stack=False):
    """Wall time in seconds, peak resident set in KiB, exit status, standard output and processor
    time (user and system) in seconds, of one run."""
    null = os.open(os.devnull, os.O_RDWR)
    out = tempfile.TemporaryFile()
    old = os.getcwd()
    os.chdir(cwd)
    try:
        argv = [binary, "--console"] + args
        start = time.perf_counter_ns()
        if stack:
            # posix_spawn takes no limit: fork, limit, exec.
            pid = os.fork()
            if pid == 0:
                try:
                    limit_stack()
                    os.dup2(null, 0)
                    os.dup2(out.fileno(), 1)
                    os.dup2(null, 2)
                    os.execv(binary, argv)
                finally:
                    os._exit(127)
        else:
            actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                       (os.POSIX_SPAWN_DUP2, null, 2), (os.POSIX_SPAWN_CLOSE, null)]
            pid = os.posix_spawn(binary, argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter_ns() - start
    finally:
        os.chdir(old)
        os.close(null)
    out.seek(0)
    text = out.read()
    out.close()
    return (elapsed / 1e9, usage.ru_maxrss, os.waitstatus_to_exitcode(status), text,
            usage.ru_utime + usage.ru_stime)


def compare_builds(args, binaries):
    with tempfile.TemporaryDirectory(prefix="mirevo-many-pairs.") as scratch:
        original = os.path.join(scratch, "original.txt")
        with open(original, "wb") as out:
            out.write(gen.TextSource().text(args.size))
        gen.write_pair_file(os.path.join(scratch, "pairs.txt"), short_pairs(args.pairs))
        target = os.path.join(scratch, "t.txt")
        times = {b: [] for b in binaries}
        peaks = {b: 0 for b in binaries}
        expected = None
        for i in range(args.runs):
            order = binaries if i % 2 == 0 else binaries[::-1]
            for binary in order:
                shutil.copyfile(original, target)
                seconds, peak, status, _, _ = run(binary, scratch, ["t.txt", "pairs.txt"])
                if status != 0:
                    sys.exit(f"{binary} failed with status {status}")
                with open(target, "rb") as f:
                    content = f.read()
                if expected is None:
                    expected = content
                elif content != expected:
                    sys.exit(f"{binary} wrote other content than {binaries[0]}")
                times[binary].append(seconds)
                peaks[binary] = max(peaks[binary], peak)
    first = statistics.median(times[binaries[0]])
    print(f"{args.pairs} pairs, {args.size} bytes, {args.runs} runs each")
    print("| build | median s | min-max s | peak MiB | time / first | peak / first |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, binary in zip(args.binaries, binaries):
        t = times[binary]
        m = statistics.median(t)
        print(f"| {name} | {m:.2f} | {min(t):.2f}-{max(t):.2f} | {peaks[binary] / 1024:.1f} | "
              f"{m / first:.2f} | {peaks[binary] / peaks[binaries[0]]:.2f} |")


class Scratch:
    """The files of the targets, made once, and a way to put them back before each run."""

    def __init__(self, root):
        self.root = root
        self.text = b"lorem ipsum dolor sit amet\n" * 45000
        self.small = b"hello, world\n"
        lines = self.text.splitlines(keepends=True)
        # The first pair of the meeting chain finds its search string on every 100th line.
        self.met = b"".join(b"q0000q " + line if i % 100 == 0 else line
                            for i, line in enumerate(lines))
        for name, pairs in (("p1", apart_pairs(1)), ("p100k", apart_pairs(100000)),
                            ("p1m", apart_pairs(1000000)), ("chain1000", meeting_pairs(1000))):
            gen.write_pair_file(os.path.join(root, name), pairs)
        self.work = os.path.join(root, "w")

    def put(self, files):
        """A fresh working directory holding `files` (name -> bytes); returns it."""
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        for name, content in files.items():
            with open(os.path.join(self.work, name), "wb") as out:
                out.write(content)
        return self.work

    def pairs(self, name):
        return os.path.join(self.root, name)


def median_run(binary, scratch, files, args, runs, stack=True, cpu=None):
    """Median seconds and largest peak KiB of `runs` runs, each on fresh files; each run's
    processor seconds appended to `cpu` where given."""
    times, peak = [], 0
    for _ in range(runs):
        cwd = scratch.put(files)
        seconds, kib, status, _, processor = run(binary, cwd, args, stack)
        if status != 0:
            raise SystemExit(f"{binary} {' '.join(args)}: status {status}")
        times.append(seconds)
        peak = max(peak, kib)
        if cpu is not None:
            cpu.append(processor)
    return statistics.median(times), peak


def check_modes(binary, scratch, only_plain=False):
    """Target 1: every mode with 1,000,000 pairs under the stack limit (with `only_plain`, the
    plain run of one file). Returns the failures."""
    failures = []
    pairs = scratch.pairs("p1m")
    one = {"t.txt": scratch.small}
    eight = {"f%d.txt" % i: scratch.small for i in range(8)}
    cases = [
        ("plain", one, ["t.txt", pairs]),
        ("-i", one, ["-i", "t.txt", pairs]),
        ("-w", one, ["-w", "t.txt", pairs]),
        ("-i -w", one, ["-i", "-w", "t.txt", pairs]),
        ("--dry-run", one, ["--dry-run", "t.txt", pairs]),
        ("--json", one, ["--json", "t.txt", pairs]),
        ("--diff", one, ["--diff", "t.txt", pairs]),
        ("eight files, default -j", eight, ["f*.txt", pairs]),
        ("eight files, default -j, -i -w", eight, ["-i", "-w", "f*.txt", pairs]),
    ]
    for label, files, args in cases[:1] if only_plain else cases:
        cwd = scratch.put(files)
        _, _, status, out, _ = run(binary, cwd, args, stack=True)
        wrong = [n for n, content in files.items()
                 if open(os.path.join(cwd, n), "rb").read() != content]
        if status != 0:
            failures.append(f"{label}: status {status}")
        elif wrong:
            failures.append(f"{label}: {', '.join(wrong)} changed")
        elif args[0] == "--json":
            record = json.loads(out.splitlines()[0])
            if len(record["replacements"]) != 1000000 or any(record["replacements"]):
                failures.append(f"{label}: the counts are wrong")
        elif args[0] == "--diff" and out:
            failures.append(f"{label}: a diff for a file that does not change")
    return failures


def targets(args, binaries):
    binary = binaries[0]
    before = binaries[1] if len(binaries) > 1 else None
    rows = []
    with tempfile.TemporaryDirectory(prefix="mirevo-chain-targets.") as root:
        scratch = Scratch(root)
        failures = check_modes(binary, scratch)
        rows.append(("1: 1,000,000 pairs in every mode under a 1 MiB stack",
                     "no failure" if not failures else "; ".join(failures),
                     "met" if not failures else "NOT met"))
        if before is not None:
            failed = check_modes(before, scratch, only_plain=True)
            rows.append(("1, before (the plain run)",
                         "no failure" if not failed else "; ".join(failed), ""))

        text = {"t.txt": scratch.text}
        # Side by side in alternating rounds, so that a busy machine slows both alike.
        one, many = [], []
        cpu_one, cpu_many = [], []
        peak = 0
        for i in range(args.runs):
            for which in ((0, 1) if i % 2 == 0 else (1, 0)):
                name = ("p1", "p100k")[which]
                seconds, kib = median_run(binary, scratch, text, ["t.txt", scratch.pairs(name)], 1,
                                          cpu=cpu_one if which == 0 else cpu_many)
                (one if which == 0 else many).append(seconds)
                if which == 1:
                    peak = max(peak, kib)
        ratio = statistics.median(many) / statistics.median(one)
        cpu_ratio = statistics.median(cpu_many) / statistics.median(cpu_one)
        rows.append(("2: 100,000 pairs on 1.2 MB",
                     f"{statistics.median(many):.3f} s = {ratio:.2f} x one pair "
                     f"({statistics.median(one):.3f} s); processor {cpu_ratio:.2f} x "
                     f"({statistics.median(cpu_many):.3f} against {statistics.median(cpu_one):.3f}"
                     f" s); peak {peak / 1024:.1f} MiB",
                     "met" if ratio <= 3 and peak <= 64 * 1024 else "NOT met"))

        # Against BEFORE in alternating runs where given, since this target's time is absolute.
        small = {"t.txt": scratch.small}
        p1m = ["t.txt", scratch.pairs("p1m")]
        builds = [binary] + ([before] if before is not None else [])
        walls = {b: [] for b in builds}
        cpus = {b: [] for b in builds}
        peaks3 = {b: 0 for b in builds}
        for i in range(args.runs):
            for b in (builds if i % 2 == 0 else builds[::-1]):
                seconds, kib = median_run(b, scratch, small, p1m, 1, cpu=cpus[b])
                walls[b].append(seconds)
                peaks3[b] = max(peaks3[b], kib)
        seconds, kib = statistics.median(walls[binary]), peaks3[binary]
        figures = (f"{seconds:.3f} s ({min(walls[binary]):.3f}-{max(walls[binary]):.3f}), processor "
                   f"{statistics.median(cpus[binary]):.3f} s, peak {kib / 1024:.1f} MiB")
        if before is not None:
            figures += (f"; before {statistics.median(walls[before]):.3f} s, processor "
                        f"{statistics.median(cpus[before]):.3f} s, peak "
                        f"{peaks3[before] / 1024:.1f} MiB")
        rows.append(("3: 1,000,000 pairs on 13 bytes", figures,
                     "met" if seconds <= 1 and kib <= 512 * 1024 else "NOT met"))

        eight = {"f%d.txt" % i: b"hello\n" for i in range(8)}
        peaks = {}
        for jobs in ("1", None):
            extra = ["-j", jobs] if jobs else []
            _, peaks[jobs] = median_run(binary, scratch, eight,
                                        extra + ["f*.txt", scratch.pairs("p100k")], args.runs)
        ratio = peaks[None] / peaks["1"]
        rows.append(("4: 100,000 pairs over 8 files, default -j against -j1",
                     f"peak {peaks[None] / 1024:.1f} MiB against {peaks['1'] / 1024:.1f} MiB "
                     f"= {ratio:.2f}", "met" if ratio <= 1.2 else "NOT met"))

        met = {"t.txt": scratch.met}
        chain = ["t.txt", scratch.pairs("chain1000")]
        if before is not None:
            mine, theirs = [], []
            outputs = {}
            for i in range(args.runs):
                for b in ((binary, before) if i % 2 == 0 else (before, binary)):
                    cwd = scratch.put(met)
                    seconds, _, status, _, _ = run(b, cwd, chain, stack=False)
                    if status != 0:
                        raise SystemExit(f"{b}: status {status} on the meeting chain")
                    outputs[b] = open(os.path.join(cwd, "t.txt"), "rb").read()
                    (mine if b == binary else theirs).append(seconds)
            if outputs[binary] != outputs[before]:
                raise SystemExit("the meeting chain's output differs between the builds")
            ratio = statistics.median(mine) / statistics.median(theirs)
            rows.append(("5: 1,000 pairs that all meet, against before",
                         f"{statistics.median(mine):.3f} s against {statistics.median(theirs):.3f} s"
                         f" = {ratio:.2f}", "met" if ratio <= 1.0 else "NOT met"))
        else:
            seconds, _ = median_run(binary, scratch, met, chain, args.runs)
            rows.append(("5: 1,000 pairs that all meet", f"{seconds:.3f} s", "(no BEFORE given)"))
    print(f"{args.runs} runs each; every run of targets 1-4 under a stack limit of 1 MiB")
    print("| target | figures | |")
    print("|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % row)
    print(f"\n    bench/many_pairs.py --targets --runs {args.runs} {' '.join(args.binaries)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--targets", action="store_true", help="check and time the targets")
    parser.add_argument("--pairs", type=int, default=100000)
    parser.add_argument("--size", type=int, default=1200 * 1000)
    parser.add_argument("--runs", type=int, default=3, help="runs of each build")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MIREVO_FRONTEND"):
        os.environ.pop(name, None)
    binaries = [os.path.realpath(b) for b in args.binaries]
    if args.targets:
        targets(args, binaries)
    else:
        compare_builds(args, binaries)


if __name__ == "__main__":
    main()
