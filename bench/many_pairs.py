#!/usr/bin/env python3
"""A long pair chain on one file: 100,000 short pairs over 1.2 MB of text, the time and the peak
memory of each build given, side by side. The runs alternate (A, B, B, A, ...), the file is put
back before each run outside the timing, every build's output is checked against the first's,
and the medians are compared; peak memory is the largest resident set of any run.

    bench/many_pairs.py [--pairs N] [--size BYTES] [--runs N] MIREVO [OTHER-MIREVO...]
"""
import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402


def short_pairs(count):
    """`count` pairs of 3 to 7 random lower-case letters, each replaced by its upper case: some
    occur in the text, most do not, as in a long list of renames."""
    rng = random.Random(gen.SEED + 2)
    pairs = []
    for _ in range(count):
        word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 7)))
        pairs.append((word.encode(), word.upper().encode()))
    return pairs


def run(binary, cwd):
    """Wall time in seconds and peak resident set in KiB of one run on t.txt."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
               (os.POSIX_SPAWN_DUP2, null, 2), (os.POSIX_SPAWN_CLOSE, null)]
    old = os.getcwd()
    os.chdir(cwd)
    try:
        argv = [binary, "--console", "t.txt", "pairs.txt"]
        start = time.perf_counter_ns()
        pid = os.posix_spawn(binary, argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter_ns() - start
    finally:
        os.chdir(old)
        os.close(null)
    if status != 0:
        sys.exit(f"{binary} failed with status {status}")
    return elapsed / 1e9, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=100000)
    parser.add_argument("--size", type=int, default=1200 * 1000)
    parser.add_argument("--runs", type=int, default=3, help="runs of each build")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MIREVO_FRONTEND"):
        os.environ.pop(name, None)
    binaries = [os.path.realpath(b) for b in args.binaries]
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
                seconds, peak = run(binary, scratch)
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


if __name__ == "__main__":
    main()
