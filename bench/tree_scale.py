#!/usr/bin/env python3
"""Workload 5: a source-like tree of many small files, mirevo at several -j beside the usual
pipelines.

The tree (from a fixed seed): FILES `*.c` files of 2-36 KiB in directories four levels deep, a
few of 2-8 MiB, one identifier in about 2 % of them ("sparse") or in every file ("every"). Each
timed run starts from a fresh copy (hyperfine's --prepare); every writing tool's result is first
checked byte for byte against mirevo's. Figures are medians, as ratios to mirevo at all cores.

    bench/tree_scale.py --mirevo build/mirevo [--files 50000] [--dir /dev/shm/w5] [--runs 5]
                        [--before OLD-MIREVO]

With --before, another build of mirevo at -j1 and at all cores in the same rounds.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys

IDENT = "old_identifier_name"
NEW = "new_identifier_name"


def generate(root, files, every, seed=20261225):
    rng = random.Random(seed)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 10)))
             for _ in range(4000)]
    lines = [" ".join(rng.choice(words) for _ in range(8)) + ";\n" for _ in range(20000)]
    per_directory = 16
    made = 0
    while made < files:
        d = made // per_directory
        directory = os.path.join(root, f"a{d % 7}", f"b{d // 7 % 11}", f"c{d // 77 % 13}",
                                 f"d{d // 1001}")
        os.makedirs(directory, exist_ok=True)
        for _ in range(min(per_directory, files - made)):
            size = rng.randint(2 << 20, 8 << 20) if rng.random() < 0.0004 else rng.randint(
                2048, 36 << 10)
            out, total = [], 0
            while total < size:
                line = rng.choice(lines)
                out.append(line)
                total += len(line)
            if every or rng.random() < 0.02:
                out.insert(rng.randrange(len(out)), f"  call({IDENT});\n")
            with open(os.path.join(directory, f"f{made}.c"), "w") as f:
                f.write("".join(out))
            made += 1


def tree_hash(root):
    digest = hashlib.sha256()
    for directory, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            path = os.path.join(directory, name)
            digest.update(path[len(root):].encode())
            with open(path, "rb") as f:
                digest.update(f.read())
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mirevo", required=True)
    parser.add_argument("--files", type=int, default=50000)
    parser.add_argument("--dir", default="/dev/shm/mirevo-w5")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--variants", default="sparse,every")
    parser.add_argument("--before", help="another build of mirevo, timed beside it")
    args = parser.parse_args()
    mirevo = os.path.abspath(args.mirevo)
    cores = len(os.sched_getaffinity(0))
    os.makedirs(args.dir, exist_ok=True)
    with open(os.path.join(args.dir, "pairs"), "w") as f:
        f.write(f"{IDENT} {NEW}\n")
    for variant in args.variants.split(","):
        base = os.path.join(args.dir, variant)
        if not os.path.isdir(base):
            generate(base, args.files, variant == "every")
        tools = {f"mirevo -j{j}": f"{mirevo} --console -j{j} 't/*.c' pairs -r"
                 for j in sorted({1, 2, 4, 8, cores})}
        if args.before:
            before = os.path.abspath(args.before)
            for j in sorted({1, cores}):
                tools[f"before -j{j}"] = f"{before} --console -j{j} 't/*.c' pairs -r"
        sed = f"sed -i s/{IDENT}/{NEW}/g"
        tools["grep -rlZ | xargs sed -i"] = f"grep -rlZ -F {IDENT} t | xargs -0 -r {sed}"
        tools[f"find | xargs -P{cores} -n200 sed -i"] = (
            f"find t -name '*.c' -print0 | xargs -0 -P{cores} -n200 {sed}")
        if shutil.which("rg"):
            tools["rg -l -F (finds only)"] = f"rg -l -F {IDENT} t >/dev/null"
            if shutil.which("sd"):
                tools["rg -l0 | xargs sd -s"] = f"rg -l0 -F {IDENT} t | xargs -0 -r sd -s {IDENT} {NEW}"
        prepare = f"rm -rf t && cp -a {variant} t"
        # Every writing tool must leave the tree mirevo leaves.
        expected = None
        for name, command in tools.items():
            if "finds only" in name:
                continue
            subprocess.run(prepare + " && " + command, shell=True, cwd=args.dir, check=True)
            got = tree_hash(os.path.join(args.dir, "t"))
            expected = expected or got
            if got != expected:
                sys.exit(f"{variant}: {name} leaves another tree than mirevo")
        export = os.path.join(args.dir, "times.json")
        argv = ["hyperfine", "--shell=bash", "--runs", str(args.runs),
                "--prepare", prepare, "--export-json", export]
        for name, command in tools.items():
            argv += ["-n", name, command]
        subprocess.run(argv, cwd=args.dir, check=True, stdout=subprocess.DEVNULL)
        with open(export) as f:
            results = {r["command"]: r for r in json.load(f)["results"]}
        reference = results[f"mirevo -j{cores}"]["median"]
        peak = subprocess.run(
            f"{prepare} && /usr/bin/time -f %M {tools[f'mirevo -j{cores}']}", shell=True,
            cwd=args.dir, capture_output=True, text=True, check=True).stderr.split()[-1]
        print(f"\n{variant}: {args.files} files, {cores} cores; mirevo -j{cores} peak "
              f"{int(peak) / 1024:.1f} MiB")
        print("| tool | median s | user s | system s | / mirevo -j%d |" % cores)
        print("|---|---:|---:|---:|---:|")
        for name, r in results.items():
            print(f"| {name} | {r['median']:.3f} | {r['user']:.2f} | {r['system']:.2f} | "
                  f"{r['median'] / reference:.2f} |")


if __name__ == "__main__":
    main()
