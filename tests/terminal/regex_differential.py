#!/usr/bin/env python3
"""--regex through the binary against Python's re, at every internal size of the engine.

Each job is a list of pairs with its switches and a text that the pairs match; the text is laid
into filler lines so that it ends just before, straddles or begins at each size that
Boundaries() gives (the block edges of the read, the chain, the output, the threaded stream).
The dry run's --json counts and the file the run writes must be the model's.

The model: each pair a full pass over what the pairs before it produced; without -U each line
(without its line feed) is a subject of its own, with -U the whole content under re.M; -w wraps
the pattern in the same lookarounds; $1, ${name} and $$ expanded by hand. Its departures from
PCRE2, kept out of the jobs: Python spells a named group (?P<name>...) (translated here), has no
\\z (its \\Z is PCRE2's \\z), no possessive quantifiers or atomic groups before 3.11, and no
recursion or \\K; under re.M its ^ matches after a line feed that ends the content, PCRE2's does
not (with -U, '^' prefixes no line after the last one).

  regex_differential.py MIREVO PRINT_BOUNDARIES [SHARD COUNT]
"""
import json
import os
import re
import subprocess
import sys
import tempfile

MIREVO, PRINT_BOUNDARIES = sys.argv[1], sys.argv[2]
SHARD, SHARDS = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (0, 1)

# Filler lines of bytes that no job's pattern matches (no letter, digit or space at the end).
FILLER_LINE = b"-.,;:=+-.,;:=+-.,;:=+-.,;:=+ -.,;:=+-.,;:=+-.,;:=+-.,;:=+-.,~\n"


# Files up to the threaded stream's sizes; the early write-out's 8 MiB for a few jobs alone.
def job(pairs, switches, text, lines=True, largest=3 << 20):
    return {"pairs": [(p.encode(), r.encode()) for p, r in pairs], "switches": switches,
            "text": text, "lines": lines, "largest": largest}


JOBS = [
    job([(r"v1\.2\.(\d+)", "v1.3.$1")], "", b"v1.2.345", largest=1 << 40),
    job([(r"v1\.2\.(\d+)", "v1.3.$1")], "", b"v1.2.345", lines=False, largest=1 << 40),
    job([(r"\((\w+), (\w+)\)", "($2, $1)")], "", b"f(alpha, beta)"),
    job([(r"[ \t]+$", "")], "", b"word   \t\n"),
    job([("x*", "-")], "", b"axxb", largest=300 << 10),
    job([("^", "> ")], "", b"zz", largest=1100 << 10),
    job([("hello (w)orld", "${1}ORLD")], "-i", b"hElLo WoRlD"),
    job([("ab+c", "X")], "-w", b"abbbc zabbbc abbbc_ abbbc"),
    job([(r"begin\n(.*)\nend", "[$1]")], "-U", b"begin\nmid dle\nend"),
    job([(r"<<(?s:.*?)>>", "@")], "-U", b"<<" + b"k" * 70000 + b">>", lines=False,
        largest=1 << 40),
    job([("foo", "ba"), ("ar", "X"), (r"(\d+)-(\d+)", "$2-$1")], "", b"foor 12-34"),
    job([(r"(?<=key=)\w+", "V")], "", b"key=value"),
    job([(r"a\sb", "J")], "", b"a\nb a b"),
    job([(r"a\sb", "J")], "-U", b"a\nb a b"),
    job([(r"(\w)\1", "<$1>")], "", b"xyyz"),
    job([("start.*finish", "S")], "", b"start ~~ no end here"),
    job([(r"(?<name>\d{4})-(\d\d)", "${2}/${name}$$")], "-i -w", b"2024-05 x2024-05"),
    job([("b", "bb"), ("(b+)$", "[$1]"), ("z", "")], "", b"abz\n"),
]


def python_pattern(pattern):
    return re.sub(rb"\(\?<([A-Za-z_]\w*)>", rb"(?P<\1>", pattern)


def expand(replacement, m):
    out, i = bytearray(), 0
    while i < len(replacement):
        c = replacement[i:i + 1]
        n = replacement[i + 1:i + 2]
        if c == b"$" and n == b"$":
            out += b"$"
            i += 2
        elif c == b"$" and n.isdigit():
            j = i + 1
            while j < len(replacement) and replacement[j:j + 1].isdigit():
                j += 1
            out += m.group(int(replacement[i + 1:j])) or b""
            i = j
        elif c == b"$" and n == b"{":
            j = replacement.index(b"}", i)
            name = replacement[i + 2:j]
            out += m.group(int(name) if name.isdigit() else name.decode()) or b""
            i = j + 1
        else:
            out += c
            i += 1
    return bytes(out)


def model(data, pairs, switches):
    counts = []
    for pattern, replacement in pairs:
        flags = (re.I if "-i" in switches else 0) | (re.M if "-U" in switches else 0)
        p = python_pattern(pattern)
        if "-w" in switches:
            p = rb"(?<![0-9A-Za-z_])(?:" + p + rb")(?![0-9A-Za-z_])"
        rx = re.compile(p, flags)
        fn = lambda m, r=replacement: expand(r, m)
        if "-U" in switches:
            data, n = rx.subn(fn, data)
        elif not data:
            n = 0
        else:
            body, tail = (data[:-1], b"\n") if data.endswith(b"\n") else (data, b"")
            out, n = [], 0
            for line in body.split(b"\n"):
                s, k = rx.subn(fn, line)
                out.append(s)
                n += k
            data = b"\n".join(out) + tail
        counts.append(n)
    return data, counts


def boundaries():
    out = subprocess.run([PRINT_BOUNDARIES], check=True, capture_output=True).stdout
    rows = []
    for line in out.decode().splitlines():
        offset, minimum, chain, _ = line.split(" ", 3)
        if int(chain) == 0:  # a regex chain of thousands of patterns is no job anyone runs
            rows.append((int(offset), int(minimum)))
    return rows


def contents(j):
    """The files of a job: its text around every size, in lines or in one long line."""
    text = j["text"]
    n = len(text)
    filler_line = FILLER_LINE if j["lines"] else FILLER_LINE.replace(b"\n", b"~")
    for b, minimum in boundaries():
        large = max(b, minimum) >= (2 << 20)
        offsets = [b - n // 2] if large else [b - n, b - n // 2, b - 1, b]
        for at in sorted(set(o for o in offsets if o >= 0)):
            size = max(at + n + 64, minimum)
            if size > j["largest"]:
                continue
            filler = filler_line * (size // len(filler_line) + 1)
            yield b, at, filler[:at] + text + filler[at + n:size]
    # The text at the very start and at the very end, and in an empty file.
    yield 0, 0, text + filler_line * 3
    yield 0, 1, filler_line * 3 + text
    yield 0, 2, b""


def run(directory, args):
    return subprocess.run([MIREVO, "--console", "-E"] + args + ["*.txt"], cwd=directory,
                          capture_output=True)


def check(index, j):
    failures = []
    with tempfile.TemporaryDirectory(prefix="mirevo-regex-") as directory:
        expected = {}
        for k, (b, at, data) in enumerate(contents(j)):
            name = "f%04d.txt" % k
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
            expected[name] = (b, at) + model(data, j["pairs"], j["switches"])
        args = j["switches"].split()
        if index % 2 == 0:
            for pattern, replacement in j["pairs"]:
                args += ["--pair", pattern.decode(), replacement.decode()]
        else:
            # The same pairs from a pair file: caret escapes keep each on its line.
            with open(os.path.join(directory, "pairs"), "wb") as f:
                for pattern, replacement in j["pairs"]:
                    def esc(s):
                        return b'"' + s.replace(b"^", b"^^").replace(b"\n", b"^n") + b'"'
                    f.write(esc(pattern) + b" " + esc(replacement) + b"\n")
            args += ["--yes", "-f", "pairs"]
        dry = run(directory, args + ["--dry-run", "--json"])
        if dry.returncode != 0:
            return ["job %d: the dry run failed (%d): %s" % (index, dry.returncode, dry.stderr)]
        for line in dry.stdout.decode().splitlines():
            record = json.loads(line)
            if "display" not in record:
                continue
            b, at, _, counts = expected[record["display"]]
            if record["replacements"] != counts:
                failures.append("job %d at %d+%d: counts %s, the model's %s"
                                % (index, b, at - b, record["replacements"], counts))
        done = run(directory, args)
        if done.returncode != 0:
            return failures + ["job %d: the run failed (%d): %s"
                               % (index, done.returncode, done.stderr)]
        for name, (b, at, want, _) in expected.items():
            with open(os.path.join(directory, name), "rb") as f:
                got = f.read()
            if got != want:
                first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                             min(len(got), len(want)))
                failures.append("job %d (%r) at %d%+d: differs from byte %d: %r, the model's %r"
                                % (index, j["pairs"], b, at - b, first, got[first:first + 40],
                                   want[first:first + 40]))
    return failures


def main():
    failures = []
    for index, j in enumerate(JOBS):
        if index % SHARDS == SHARD:
            failures += check(index, j)
    for failure in failures[:20]:
        print("FAIL:", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
