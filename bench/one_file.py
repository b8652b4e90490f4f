#!/usr/bin/env python3
"""A one-file run of mirevo beside `sed -i` on the same file: what a script, an editor
integration or a `find -exec` loop pays per call. The runs alternate (mirevo, sed, sed, mirevo,
...), the file is put back before each run outside the timing, and the medians are compared.

    bench/one_file.py [path/to/mirevo] [runs]
"""
import os
import shutil
import statistics
import sys
import tempfile
import time


def spawn_wait(argv, cwd):
    """Wall time in seconds of one run of argv, standard streams on /dev/null."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
               (os.POSIX_SPAWN_DUP2, null, 2), (os.POSIX_SPAWN_CLOSE, null)]
    old = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter_ns() - start
    finally:
        os.chdir(old)
        os.close(null)
    if status != 0:
        sys.exit(f"{argv} failed with status {status}")
    return elapsed / 1e9


def main():
    mirevo = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/mirevo")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MIREVO_FRONTEND"):
        os.environ.pop(name, None)
    work = tempfile.mkdtemp(prefix="mirevo-one-file-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        line = b"The colour of the sky is a colour we all know, more or less.\n"
        original = line * 64  # 4 KiB, 128 occurrences
        with open(os.path.join(work, "original"), "wb") as f:
            f.write(original)
        with open(os.path.join(work, "pairs.rep"), "wb") as f:
            f.write(b"colour color\n")
        target = os.path.join(work, "t.txt")
        commands = {
            "mirevo": [mirevo, "t.txt", "pairs.rep"],
            "mirevo --console": [mirevo, "--console", "t.txt", "pairs.rep"],
            "sed -i": ["sed", "-i", "s/colour/color/g", "t.txt"],
        }
        times = {label: [] for label in commands}
        labels = list(commands)
        for i in range(runs):
            order = labels if i % 2 == 0 else labels[::-1]
            for label in order:
                shutil.copyfile(os.path.join(work, "original"), target)
                times[label].append(spawn_wait(commands[label], work))
        with open(target, "rb") as f:
            if f.read() != original.replace(b"colour", b"color"):
                sys.exit("the last run's output is wrong")
        sed = statistics.median(times["sed -i"])
        print(f"one file of {len(original)} bytes, {runs} alternating runs each, medians:")
        for label in labels:
            median = statistics.median(times[label])
            print(f"  {label:18} {median * 1e3:7.2f} ms  {median / sed:5.2f} x sed -i")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
