#!/usr/bin/env python3
"""--regex beside sed -E, sd, rg -l and the rewrite floor, on the targets of the pattern work.

1. A 256 MiB text file, one pattern (v1\\.2\\.(\\d+) to v1.3.$1, a match about every KiB):
   mirevo -E, sed -E -i, sd, bench/peers/rewrite_floor; each from a fresh copy, outputs checked
   against mirevo's.
2. Workload 5 (bench/tree_scale.py's tree of 50,000 files, the identifier in 2 % of them):
   mirevo -E -r over a fresh copy, and its --dry-run, beside rg -l with the same pattern.
3. The peak memory of mirevo -E -U on a 1 GiB file against its start-up (a run over an empty
   file).
Figures are the best of --runs rounds (wall time), for a loaded machine shows its noise on top.

    bench/regex_bench.py --mirevo build/bin/mirevo [--dir /dev/shm/regex] [--runs 5]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_scale  # noqa: E402

PATTERN, REPLACEMENT = r"v1\.2\.(\d+)", "v1.3.$1"


def make_file(path, size):
    rng = random.Random(33)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"return", b"value", b"config", b"the",
             b"of", b"and", b"x1", b"buffer"]
    out, kib = bytearray(), 0
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        if len(out) // 1024 > kib:
            kib += 1
            out += b"dep v1.2.%d here\n" % rng.randint(0, 99)
    with open(path, "wb") as f:
        f.write(out[:size])


def best(runs, command, prepare=None, cwd=None):
    cwd = cwd or os.path.dirname(command[-1]) or None
    times = []
    for _ in range(runs):
        if prepare:
            prepare()
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def peak_kib(command):
    # Through time(1): a child forked from this process would count its pages before the exec.
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True)
    return int(done.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mirevo", required=True)
    parser.add_argument("--dir", default="/dev/shm/regex")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    mirevo = os.path.abspath(args.mirevo)
    os.makedirs(args.dir, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    floor = os.path.join(args.dir, "rewrite_floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(here, "peers", "rewrite_floor.c")],
                   check=True)

    # 1. One large file.
    orig, work = os.path.join(args.dir, "orig.txt"), os.path.join(args.dir, "f.txt")
    if not os.path.exists(orig):
        make_file(orig, 256 << 20)
    fresh = lambda: shutil.copyfile(orig, work)  # noqa: E731
    fresh()
    subprocess.run([mirevo, "--console", "-E", "--pair", PATTERN, REPLACEMENT, work], check=True,
                   cwd=args.dir)
    with open(work, "rb") as f:
        want = f.read()
    rows = [("mirevo -E", [mirevo, "--console", "-E", "--pair", PATTERN, REPLACEMENT, work]),
            ("mirevo literal", [mirevo, "--console", "--pair", "v1.2.", "v1.3.", work]),
            ("sed -E -i", ["sed", "-E", "-i", r"s/v1\.2\.([0-9]+)/v1.3.\1/g", work]),
            ("rewrite floor", [floor, work])]
    if shutil.which("sd"):
        rows.insert(2, ("sd", ["sd", PATTERN, REPLACEMENT, work]))
    print("256 MiB, one pattern, a match a KiB (best of %d):" % args.runs)
    for name, command in rows:
        if name not in ("rewrite floor", "mirevo literal"):
            fresh()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            with open(work, "rb") as f:
                if f.read() != want:
                    print("  %s: output differs from mirevo's" % name)
        print("  %-14s %.3f s" % (name, best(args.runs, command, fresh)))

    # 2. Workload 5, sparse.
    tree = os.path.join(args.dir, "w5")
    if not os.path.exists(tree):
        tree_scale.generate(tree, 50000, every=False)
    copy = os.path.join(args.dir, "w5-run")

    def fresh_tree():
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(tree, copy)

    pattern = r"old_(identifier)_name"
    run = [mirevo, "--console", "-E", "--pair", pattern, "new_${1}_name", "-r", "*.c"]
    print("Workload 5, 50,000 files, the pattern in 2 %% of them (best of %d):" % args.runs)
    print("  %-22s %.3f s" % ("mirevo -E -r", best(args.runs, run, fresh_tree, cwd=copy)))
    literal = [mirevo, "--console", "--pair", "old_identifier_name", "new_identifier_name", "-r",
               "*.c"]
    print("  %-22s %.3f s" % ("mirevo literal -r", best(args.runs, literal, fresh_tree, cwd=copy)))
    fresh_tree()
    print("  %-22s %.3f s" % ("mirevo -E -r --dry-run",
                              best(args.runs, run + ["--dry-run"], cwd=copy)))
    if shutil.which("rg"):
        print("  %-22s %.3f s" % ("rg -l", best(args.runs, ["rg", "-l", pattern, "."], cwd=copy)))

    # 3. Memory with -U on 1 GiB.
    big = os.path.join(args.dir, "big.txt")
    with open(big, "wb") as out, open(orig, "rb") as part:
        data = part.read()
        for _ in range(4):
            out.write(data)
    empty = os.path.join(args.dir, "empty.txt")
    with open(empty, "wb") as f:
        f.write(b"v1.2.3\n")
    start = peak_kib([mirevo, "--console", "-E", "-U", "--pair", PATTERN, REPLACEMENT, empty])
    peak = peak_kib([mirevo, "--console", "-E", "-U", "--pair", PATTERN, REPLACEMENT, big])
    print("1 GiB with -U: peak %d KiB, start-up %d KiB, %.1f MiB above" %
          (peak, start, (peak - start) / 1024))
    os.unlink(big)


if __name__ == "__main__":
    main()
