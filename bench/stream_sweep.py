#!/usr/bin/env python3
"""Builds of mirevo side by side over one file of growing size: where the threaded stream starts
to pay against the inline one, or what a change to the stream buys at each size. Every size and
kind of content is timed for every build in the same rounds (alternating, the file put back
before each run outside the timing), with `cat` (read only), `cp` and the rewrite floor beside
them where given, and the load average before and after.

    bench/stream_sweep.py --build inline=BIN --build threaded=BIN2 [--env threaded=VAR=VALUE]
        [--floor FLOOR]
        [--sizes 1,2,4,...] [--kinds dense,sparse,none] [--runs 9] [--dir /dev/shm]

Sizes are in MiB. The pair is `needle` -> `NEEDLES`; dense: three occurrences in every 68 bytes;
sparse: one a MiB; none: no occurrence. The medians go to standard output as a Markdown table,
each build's time also as a ratio to the first build's.
"""
import argparse
import os
import shutil
import statistics
import tempfile
import time

MiB = 1 << 20


def content(kind, size):
    line = b"a needle in the haystack, or two needles, and a needle again here.\n"  # 3 a line
    if kind == "dense":
        unit = line
    else:
        unit = line.replace(b"needle", b"nettle")
    data = (unit * (size // len(unit) + 1))[:size]
    if kind == "sparse":
        buf = bytearray(data)
        for at in range(MiB // 2, size - 16, MiB):
            buf[at:at + 6] = b"needle"
        data = bytes(buf)
    return data


def timed(argv, cwd, env):
    """Wall and CPU seconds (user + system) of one run of argv."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
               (os.POSIX_SPAWN_DUP2, null, 2), (os.POSIX_SPAWN_CLOSE, null)]
    old = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.chdir(old)
        os.close(null)
    if status != 0:
        raise SystemExit(f"{argv} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append", required=True, metavar="NAME=BINARY")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VARIABLE=VALUE",
                        help="an environment variable for one build's runs")
    parser.add_argument("--floor", help="bench/peers/rewrite_floor.c, built")
    parser.add_argument("--sizes", default="1,2,4,8,16,32,64,128,256")
    parser.add_argument("--kinds", default="dense,sparse,none")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = parser.parse_args()
    builds = [(b.split("=", 1)[0], os.path.realpath(b.split("=", 1)[1])) for b in args.build]
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MIREVO_FRONTEND"):
        os.environ.pop(name, None)
    work = tempfile.mkdtemp(prefix="mirevo-sweep-", dir=args.dir)
    print(f"load average before: {' '.join('%.1f' % x for x in os.getloadavg())}")
    names = [n for n, _ in builds] + ["cat", "cp"] + (["floor"] if args.floor else [])
    print("| MiB | kind | " + " | ".join(names) + " | " +
          " | ".join(f"{n} / {builds[0][0]}" for n, _ in builds[1:]) + " | CPU " +
          " | CPU ".join(n for n, _ in builds) + " |")
    print("|---|---|" + "---:|" * (len(names) + len(builds) - 1 + len(builds)))
    try:
        with open(os.path.join(work, "pairs.rep"), "wb") as f:
            f.write(b"needle NEEDLES\n")
        for size in [int(s) for s in args.sizes.split(",")]:
            for kind in args.kinds.split(","):
                original = os.path.join(work, "original")
                with open(original, "wb") as f:
                    f.write(content(kind, size * MiB))
                target = os.path.join(work, "t.txt")
                commands = {n: [b, "--console", "t.txt", "pairs.rep"] for n, b in builds}
                commands["cat"] = ["cat", "t.txt"]
                commands["cp"] = ["cp", "t.txt", "copy.txt"]  # over the copy of the run before
                if args.floor:
                    commands["floor"] = [args.floor, "t.txt"]
                envs = {n: dict(os.environ) for n in commands}
                for e in args.env:
                    name, variable, value = e.split("=", 2)
                    envs[name][variable] = value
                walls = {n: [] for n in commands}
                cpus = {n: [] for n in commands}
                for i in range(args.runs):
                    order = list(commands) if i % 2 == 0 else list(commands)[::-1]
                    for n in order:
                        shutil.copyfile(original, target)
                        wall, cpu = timed(commands[n], work, envs[n])
                        walls[n].append(wall)
                        cpus[n].append(cpu)
                med = {n: statistics.median(walls[n]) for n in commands}
                cpu = {n: statistics.median(cpus[n]) for n in commands}
                base = med[builds[0][0]]
                row = [str(size), kind] + ["%.3f s" % med[n] for n in names]
                row += ["%.2f" % (med[n] / base) for n, _ in builds[1:]]
                row += ["%.3f s" % cpu[n] for n, _ in builds]
                print("| " + " | ".join(row) + " |", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load average after: {' '.join('%.1f' % x for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
