#!/usr/bin/env python3
"""What looking before and keeping a way back cost: a dry run and a run with --backup beside the
plain run, on workload 3's tree (10,000 files of 4 KiB in 100 directories, one pair).

    bench/preview.py BINARY [--fs tmpfs|disk|both] [--runs N] [--smoke] [--write]

Every command runs from the same freshly copied tree (hyperfine --prepare); the backup directory
is removed before each backed-up run. Ratios are of medians measured side by side in one
hyperfine call. --write puts the figures into bench/RESULTS.md between this script's markers.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402

BEGIN = "<!-- BEGIN PREVIEW FIGURES -->"
END = "<!-- END PREVIEW FIGURES -->"
TARGET_DRY = 0.6
TARGET_BACKUP = 1.15


def measure(binary, base, label, tree, runs):
    scratch = tempfile.mkdtemp(prefix="mirevo-preview-bench.", dir=base)
    try:
        gen.write_tree(os.path.join(scratch, "orig"), tree[0], tree[1], 4096, gen.TextSource())
        gen.write_pair_file(os.path.join(scratch, "pairs.txt"),
                            [(gen.NEEDLE, gen.NEEDLE_REPLACEMENT)])
        sync = " && sync" if label == "disk" else ""
        restore = "rm -rf w backup && cp -a orig w" + sync
        run = "%s --console 'w/*.txt' pairs.txt -r" % binary
        commands = [run, run + " --dry-run", run + " --backup=backup"]
        # Every command once with its output checked, before anything is timed.
        for command in commands:
            subprocess.run(restore, shell=True, cwd=scratch, check=True)
            subprocess.run(command, shell=True, cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        export = os.path.join(scratch, "times.json")
        argv = ["hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", "1",
                "--export-json", export]
        for _ in commands:
            argv += ["--prepare", restore]
        subprocess.run(argv + commands, cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        with open(export) as f:
            medians = [statistics.median(r["times"]) for r in json.load(f)["results"]]
        return medians, "hyperfine --runs %d --prepare '%s' \"%s\" \"%s\" \"%s\"" % (
            runs, restore, *[c.replace(binary, "mirevo") for c in commands])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--fs", default="both", choices=["tmpfs", "disk", "both"])
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--smoke", action="store_true", help="a tiny tree, 3 runs, nothing written")
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    tree = (4, 5) if args.smoke else (100, 100)
    runs = 3 if args.smoke else args.runs
    places = []
    if args.fs in ("tmpfs", "both"):
        places.append(("tmpfs", "/dev/shm"))
    if args.fs in ("disk", "both"):
        places.append(("disk", os.path.join(os.path.dirname(HERE), "build-bench")))
    lines = []
    for label, base in places:
        os.makedirs(base, exist_ok=True)
        (plain, dry, backup), command = measure(binary, base, label, tree, runs)
        dry_ratio, backup_ratio = dry / plain, backup / plain
        lines.append(
            "- %s, workload 3: run %.3f s, dry run %.3f s (%.2f x the run; target %.1f: %s), "
            "--backup on the same file system %.3f s (%+.1f %%; target +%d %%: %s)"
            % (label, plain, dry, dry_ratio, TARGET_DRY, "met" if dry_ratio <= TARGET_DRY else "NOT met",
               backup, (backup_ratio - 1) * 100, round((TARGET_BACKUP - 1) * 100),
               "met" if backup_ratio <= TARGET_BACKUP else "NOT met"))
        lines.append("  (medians of %d runs; `%s`)" % (runs, command))
    text = "\n".join(lines)
    print(text)
    if args.write and not args.smoke:
        path = os.path.join(HERE, "RESULTS.md")
        with open(path) as f:
            content = f.read()
        block = "%s\n%s\n%s" % (BEGIN, text, END)
        if BEGIN in content:
            content = content[:content.index(BEGIN)] + block + content[content.index(END) + len(END):]
        else:
            content += "\n## Dry run and backup beside the run\n\n" + block + "\n"
        with open(path, "w") as f:
            f.write(content)


if __name__ == "__main__":
    main()
