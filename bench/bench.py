#!/usr/bin/env python3
"""Side-by-side benchmarks of mirevo and the tools a user would pick instead.

Run through bench/run.sh, which installs the peers and builds mirevo. For every workload and
file system: build the workload from a fixed seed, run every tool once from the same start and
check that its output is byte-identical to mirevo's (measuring peak memory on the way), then time
all tools with hyperfine in alternating rounds, and write the figures into bench/RESULTS.md.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
BEGIN = "<!-- BEGIN GENERATED FIGURES -->"
END = "<!-- END GENERATED FIGURES -->"
MiB = 1 << 20


def log(*parts):
    print("[bench]", *parts, file=sys.stderr, flush=True)


def sh(command, cwd=None, check=True):
    return subprocess.run(command, shell=True, cwd=cwd, check=check)


def output_of(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


# ---------------------------------------------------------------------------------------------
# Peers, each in its literal mode


def q(text):
    return shlex.quote(text if isinstance(text, str) else os.fsdecode(text))


def sed_escape(search, replacement):
    s = "".join("\\" + c if c in "\\/.*[]^$" else c for c in os.fsdecode(search))
    r = "".join("\\" + c if c in "\\/&" else c for c in os.fsdecode(replacement))
    return s.replace("\n", "\\n"), r.replace("\n", "\\n")


def sed_expr(pair):
    s, r = sed_escape(*pair)
    return "s/%s/%s/g" % (s, r)


def perl_expr(pair):
    s, r = (os.fsdecode(x) for x in pair)
    for text in (s, r):
        # Inside \Q...\E perl still interpolates variables and ends at the delimiter.
        assert not any(c in text for c in "$@\\/"), text
    return "s/\\Q%s\\E/%s/g" % (s, r)


class Peer:
    """A tool and how it is told to do one pair, or all pairs in one pass (None: it cannot)."""

    def __init__(self, name, one, single=None):
        self.name, self.one, self.single = name, one, single


def peers(python):
    script = os.path.join(HERE, "peers", "bytes_replace.py")
    return [
        Peer("sed", lambda p, f: "sed -i %s %s" % (q(sed_expr(p)), f),
             lambda ps, f: "sed -i %s %s" % (" ".join("-e " + q(sed_expr(p)) for p in ps), f)),
        Peer("perl", lambda p, f: "perl -pi -e %s %s" % (q(perl_expr(p)), f),
             lambda ps, f: "perl -pi -e %s %s" % (q("; ".join(perl_expr(p) for p in ps)), f)),
        Peer("sd", lambda p, f: "sd -s -- %s %s %s" % (q(p[0]), q(p[1]), f)),
        Peer("rpl", lambda p, f: "rpl -F -q -- %s %s %s" % (q(p[0]), q(p[1]), f)),
        Peer("python", lambda p, f: "%s %s %s %s -- %s" % (python, script, q(p[0]), q(p[1]), f),
             lambda ps, f: "%s %s %s -- %s" % (python, script,
                                                " ".join(q(x) for p in ps for x in p), f)),
    ]


# ---------------------------------------------------------------------------------------------
# Workloads


class Workload:
    """kind: "file" (one file w/file.txt), "tree" (w/ with subdirectories, recursive) or "flat"
    (files directly in w/)."""

    def __init__(self, key, title, kind, pairs, size, build, has_cp=False):
        self.key, self.title, self.kind, self.pairs = key, title, kind, pairs
        self.size, self.build, self.has_cp = size, build, has_cp
        self.detail = ""

    def peer_command(self, template):
        """template(files) -> command; files are named directly or through find -exec."""
        if self.kind == "file":
            return template("w/file.txt")
        depth = "" if self.kind == "tree" else "-maxdepth 1 "
        return "find w %s-type f -name '*.txt' -exec %s" % (depth, template("{} +"))

    def mirevo_command(self, binary):
        if self.kind == "file":
            return "%s --console w/file.txt pairs.txt" % binary
        recurse = " -r" if self.kind == "tree" else ""
        return "%s --console 'w/*.txt' pairs.txt%s" % (binary, recurse)

    def restore(self, disk):
        if self.kind == "file":
            command = "cp orig/file.txt w/file.txt"
        else:
            command = "rm -rf w && cp -a orig w"
        return command + (" && sync" if disk else "")


def workloads(smoke):
    text_size = 1 * MiB if smoke else 256 * MiB
    big_size = 4 * MiB if smoke else 1024 * MiB
    patho_size = 1 * MiB if smoke else 64 * MiB
    tree = (4, 5) if smoke else (100, 100)
    flat = 20 if smoke else 1000
    # Every build starts from the seed again, so workloads 1 and 2 hold the same text and
    # workload 6 begins with it.
    pairs20 = gen.many_pairs(gen.TextSource())
    found = {}

    def single_text(size):
        def build(orig):
            os.makedirs(orig)
            found["count"] = gen.write_text_file(os.path.join(orig, "file.txt"), size,
                                                   gen.TextSource())
            return "%d occurrences of the search string" % found["count"]
        return build

    def build_tree(orig):
        gen.write_tree(orig, tree[0], tree[1], 4096, gen.TextSource())
        return "%d directories of %d files" % tree

    def build_flat(orig):
        gen.write_flat(orig, flat, 16384, gen.TextSource())
        return "%d files in one directory" % flat

    def build_patho(orig):
        os.makedirs(orig)
        gen.write_repeated(os.path.join(orig, "file.txt"), patho_size)
        return "no occurrence"

    def build_absent(orig):
        os.makedirs(orig)
        gen.write_text_file(os.path.join(orig, "file.txt"), text_size, gen.TextSource())
        return "no occurrence"

    chain_files = (20, 10) if smoke else (1000, 200)
    # The smoke run checks the harness: chains short enough that a pass per pair stays quick.
    many, most = (30, 60) if smoke else (100, 1000)
    pairs100 = gen.many_pairs(gen.TextSource(), count=many)
    pairs1000 = gen.many_pairs(gen.TextSource(), count=most)

    def build_chain_flat(count):
        def build(orig):
            gen.write_flat(orig, count, 4096, gen.TextSource())
            return "%d files in one directory" % count
        return build

    dense_size = 1 * MiB if smoke else 256 * MiB

    mib = lambda n: "%d MiB" % (n // MiB)
    w = [
        Workload("1", "one %s text file, one pair that matches about every 100 bytes" % mib(text_size),
                 "file", [(gen.NEEDLE, gen.NEEDLE_REPLACEMENT)], text_size, single_text(text_size),
                 has_cp=True),
        Workload("2", "the same file, one pair that never matches", "file",
                 [(gen.ABSENT, b"X")], text_size, build_absent, has_cp=True),
        Workload("3", "%d files of 4 KiB in %d directories, recursive, one pair"
                 % (tree[0] * tree[1], tree[0]), "tree",
                 [(gen.NEEDLE, gen.NEEDLE_REPLACEMENT)], tree[0] * tree[1] * 4096, build_tree),
        Workload("4", "%d files of 16 KiB, 20 pairs" % flat, "flat", pairs20, flat * 16384,
                 build_flat),
        Workload("5", "pathological: a 1,000-byte search string \"aaa...ab\" over %s of \"a\""
                 % mib(patho_size), "file", [(gen.pathological_search(), b"X")], patho_size,
                 build_patho, has_cp=True),
        Workload("6", "memory: one %s text file, one pair" % mib(big_size), "file",
                 [(gen.NEEDLE, gen.NEEDLE_REPLACEMENT)], big_size, single_text(big_size),
                 has_cp=True),
        Workload("7", "%d files of 4 KiB, %d chained pairs" % (chain_files[0], many), "flat",
                 pairs100, chain_files[0] * 4096, build_chain_flat(chain_files[0])),
        Workload("8", "%d files of 4 KiB, %s chained pairs" % (chain_files[1], format(most, ",")),
                 "flat", pairs1000, chain_files[1] * 4096, build_chain_flat(chain_files[1])),
        Workload("9", "one %s text file, 3 dense chained pairs" % mib(dense_size), "file",
                 gen.DENSE_PAIRS, dense_size, single_text(dense_size), has_cp=True),
    ]
    return w


# ---------------------------------------------------------------------------------------------
# Running


class Tool:
    def __init__(self, label, command, prepare, note="", is_mirevo=False, is_cp=False):
        self.label, self.command, self.prepare, self.note = label, command, prepare, note
        self.is_mirevo, self.is_cp = is_mirevo, is_cp
        self.times, self.peak_kib, self.check_seconds = [], None, None
        self.failure = None


def tools_for(workload, mirevo, variants, python, disk, selected, floor=None):
    restore = workload.restore(disk)
    result = [Tool("mirevo", workload.mirevo_command(mirevo), restore, is_mirevo=True)]
    for name, binary in variants:
        result.append(Tool(name, workload.mirevo_command(binary), restore, is_mirevo=True))
    if workload.has_cp:
        sync = " && sync" if disk else ""
        result.append(Tool("cp", "cp w/file.txt w/copy.txt",
                           restore + " && cp orig/file.txt w/copy.txt" + sync,
                           note="over an existing copy, as a rewrite replaces a file", is_cp=True))
        result.append(Tool("cp (new file)", "cp w/file.txt w/copy.txt",
                           restore + " && rm -f w/copy.txt", note="to a new file", is_cp=True))
    if floor:
        passes = " --passes %d" % len(workload.pairs) if len(workload.pairs) > 1 else ""
        result.append(Tool("rewrite floor",
                           workload.peer_command(lambda f: "%s%s %s" % (floor, passes, f)),
                           restore, is_cp=True,
                           note="reference, not a peer: read, write to a temporary file, rename, "
                                "one thread; no search, locks, checks or yield"))
        if workload.kind != "file":
            result.append(Tool("rewrite floor + checks",
                               workload.peer_command(
                                   lambda f: "%s --checks%s %s" % (floor, passes, f)),
                               restore, is_cp=True,
                               note="reference, not a peer: the rewrite floor plus the steps "
                                    "mirevo takes around every rewrite (both files locked and "
                                    "checked, the lost-update and temporary-name checks, a "
                                    "yield); no search"))
    many = len(workload.pairs) > 1
    for peer in peers(python):
        if many:
            command = " && ".join(
                workload.peer_command(lambda f, p=p: peer.one(p, f)) for p in workload.pairs)
            result.append(Tool(peer.name, command, restore, note="one pass per pair"))
            if peer.single is not None:
                result.append(Tool(peer.name + " (single pass)",
                                   workload.peer_command(lambda f: peer.single(workload.pairs, f)),
                                   restore, note="less work: all pairs in one pass"))
        else:
            result.append(Tool(peer.name, workload.peer_command(lambda f: peer.one(workload.pairs[0], f)),
                               restore))
    if selected:
        result = [t for t in result if t.label.split(" ")[0] in selected or t.label == "mirevo"]
    return result


def tree_digest(root, only=None):
    digest = hashlib.sha256()
    names = []
    for base, dirs, files in os.walk(root):
        dirs.sort()
        for name in files:
            names.append(os.path.relpath(os.path.join(base, name), root))
    for name in sorted(names):
        if only is not None and name != only:
            continue
        digest.update(name.encode() + b"\0")
        with open(os.path.join(root, name), "rb") as f:
            while True:
                block = f.read(4 * MiB)
                if not block:
                    break
                digest.update(block)
        digest.update(b"\0")
    return digest.hexdigest()


def check_run(tool, workload, scratch, timeout):
    """Runs the tool once from the prepared start; returns the digest of its output."""
    sh(tool.prepare, cwd=scratch)
    memfile = os.path.join(scratch, "peak.txt")
    command = "/usr/bin/time -f '%%M %%e' -o %s timeout %d sh -c %s" % (
        q(memfile), timeout, q(tool.command))
    started = time.monotonic()
    done = subprocess.run(command, shell=True, cwd=scratch, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - started
    if done.returncode == 124:
        tool.failure = "timed out (> %d s)" % timeout
        return None
    if done.returncode != 0:
        tool.failure = "failed with status %d: %s" % (done.returncode, done.stderr.strip()[-300:])
        return None
    with open(memfile) as f:
        peak, _ = f.read().split()[-2:]
    tool.peak_kib = int(peak)
    tool.check_seconds = elapsed
    only = "file.txt" if workload.kind == "file" else None
    return tree_digest(os.path.join(scratch, "w"), only)


def hyperfine(tools, scratch, runs, warmup, export):
    argv = ["hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", str(warmup),
            "--export-json", export]
    for tool in tools:
        argv += ["--prepare", tool.prepare]
    argv += [tool.command for tool in tools]
    subprocess.run(argv, cwd=scratch, check=True, stdout=subprocess.DEVNULL)
    with open(export) as f:
        return [r["times"] for r in json.load(f)["results"]]


def run_workload(workload, fs_label, base, args, mirevo, variants, python):
    disk = fs_label == "disk"
    scratch = tempfile.mkdtemp(prefix="mirevo-bench-", dir=base)
    # mirevo runs in the scratch directory; its mode decides how it commits (see the README).
    os.chmod(scratch, int(args.scratch_mode, 8))
    try:
        log("workload %s on %s: building" % (workload.key, fs_label))
        workload.detail = workload.build(os.path.join(scratch, "orig"))
        sh("cp -a orig w", cwd=scratch)
        gen.write_pair_file(os.path.join(scratch, "pairs.txt"), workload.pairs)
        tools = tools_for(workload, mirevo, variants, python, disk, args.tools, args.floor)

        reference = None
        for tool in tools:
            log("  check %s" % tool.label)
            digest = check_run(tool, workload, scratch, args.timeout)
            if tool.failure is not None:
                if tool.is_mirevo:
                    raise SystemExit("mirevo failed on workload %s: %s" % (workload.key, tool.failure))
                continue
            if tool.is_cp:
                continue
            if reference is None:
                reference = digest
            elif digest != reference:
                tool.failure = "output differs from mirevo's"
                if tool.is_mirevo or args.smoke:
                    raise SystemExit("%s: output differs from mirevo's on workload %s"
                                     % (tool.label, workload.key))

        timed = [t for t in tools if t.failure is None]
        # Slow tools get fewer runs (and no warm-up) so that one workload stays within minutes;
        # a tool that takes most of the budget in one run is timed once.
        budget = args.budget
        for tool in timed:
            t = max(tool.check_seconds, 1e-3)
            tool.wanted = max(args.min_runs, min(args.rounds * args.runs, int(budget / t)))
            if t * args.min_runs > 2 * budget:
                tool.wanted = 1
            tool.warmup = 0 if args.smoke or t > 5 else 1
        for round_index in range(args.rounds):
            active = [t for t in timed if len(t.times) < t.wanted]
            if not active:
                break
            shift = round_index % len(active)
            order = active[shift:] + active[:shift]
            # hyperfine gives every command of one call the same runs and warm-up.
            def plan(t):
                return (min(args.runs, t.wanted - len(t.times)),
                        t.warmup if round_index == 0 else 0)
            plans = {t.label: plan(t) for t in order}
            for group_plan in sorted(set(plans.values()), reverse=True):
                group = [t for t in order if plans[t.label] == group_plan]
                log("  round %d: %s x%d" % (round_index + 1, ", ".join(t.label for t in group),
                                             group_plan[0]))
                export = os.path.join(scratch, "hyperfine.json")
                times = hyperfine(group, scratch, group_plan[0], group_plan[1], export)
                for tool, values in zip(group, times):
                    tool.times += values
        return tools
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Report


def fs_type(path):
    found = output_of(["findmnt", "-n", "-o", "FSTYPE", "--target", path]).splitlines()
    return found[-1] if found else "unknown"  # the last line is the mount on top


def machine():
    model = ""
    for line in output_of(["lscpu"]).splitlines():
        if line.startswith("Model name:"):
            model = line.split(":", 1)[1].strip()
    mem = ""
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem = "%.1f GiB" % (int(line.split()[1]) / (1 << 20))
    return "%d cores (%s), %s memory, Linux %s" % (os.cpu_count(), model or platform.machine(),
                                                   mem, platform.release())


def versions(python):
    first = lambda argv: (output_of(argv).splitlines() or ["?"])[0]
    return {
        "sed": first(["sed", "--version"]),
        "perl": "perl " + output_of(["perl", "-e", "print $^V"]),
        "sd": first(["sd", "--version"]),
        "rpl": first(["rpl", "--version"]),
        "python": first([python, "--version"]),
        "hyperfine": first(["hyperfine", "--version"]),
        "cp": first(["cp", "--version"]),
    }


def display(command, mirevo, variants, python):
    passes = command.split(" && ")
    if len(passes) > 2:
        command = "%s && ... (one such command for each of the %d pairs)" % (passes[0], len(passes))
    expressions = re.findall(r" -e \S+", command)
    if len(expressions) > 4:
        # A long chain in one pass: the first expressions stand for all of them.
        at = command.index(expressions[3])
        rest = command[at:].replace("".join(expressions[3:]), "", 1)
        command = "%s -e ... (%d expressions)%s" % (command[:at], len(expressions), rest)
    long_search = os.fsdecode(gen.pathological_search())
    command = command.replace(long_search, "a...ab")
    command = command.replace(mirevo, "mirevo").replace(python, "python3")
    command = re.sub(r"\S*/rewrite_floor\b", "rewrite_floor", command)
    for name, binary in variants:
        command = command.replace(binary, name.replace(" ", "-"))
    return command.replace(os.path.join(HERE, "peers") + "/", "bench/peers/")


def fmt_seconds(t):
    return "%.3f" % t if t < 10 else "%.1f" % t


def render(results, args, mirevo, variants, python, fs_types):
    lines = []
    commit = output_of(["git", "-C", REPO, "rev-parse", "--short", "HEAD"])
    dirty = output_of(["git", "-C", REPO, "status", "--porcelain", "--", "core", "app", "console"])
    command = os.environ.get("BENCH_COMMAND", "bench/run.sh")
    for name, binary in variants:
        command = command.replace(binary, "BINARY")  # a path of this machine, not of the project
    for given in args.variant:
        command = command.replace(given.split("=", 1)[1], "BINARY")
    lines.append("Run of %s, commit %s%s, with `%s`." % (
        datetime.date.today().isoformat(), commit, " (with local changes)" if dirty else "",
        command))
    lines.append("")
    lines.append("- Machine: %s." % machine())
    lines.append("- File systems: %s. mirevo ran with its working directory (where its "
                 "temporary file goes) on the same file system as the targets, so every rewrite "
                 "ends in a rename." % ", ".join("%s (%s)" % kv for kv in fs_types.items()))
    lines.append("- Tools: %s." % "; ".join("%s" % v for v in versions(python).values()))
    lines.append("- Every tool's output was checked byte for byte against mirevo's before any "
                 "time counted. Times are whole-process wall-clock medians of hyperfine runs, "
                 "taken in %d alternating rounds; min-max in brackets. Absolute times depend on "
                 "the machine; the ratios are what counts. Ratio = mirevo's median / the tool's "
                 "median (below 1: mirevo is faster). Peak memory is the maximum resident set "
                 "size from /usr/bin/time." % args.rounds)
    lines.append("")
    summary = []
    for fs_label, per_workload in results:
        lines.append("### On %s (%s)" % (fs_label, fs_types[fs_label]))
        lines.append("")
        medians = {}
        for workload, tools in per_workload:
            lines.append("**Workload %s**: %s (%s)." % (workload.key, workload.title, workload.detail))
            lines.append("")
            lines.append("| tool | median s | min-max s | runs | MiB/s | mirevo/tool | peak MiB | note |")
            lines.append("|---|---:|---:|---:|---:|---:|---:|---|")
            base = next(t for t in tools if t.label == "mirevo")
            base_median = statistics.median(base.times) if base.times else None
            for tool in tools:
                peak = "%.1f" % (tool.peak_kib / 1024) if tool.peak_kib else "-"
                if tool.failure is not None or not tool.times:
                    lines.append("| %s | - | - | 0 | - | - | %s | %s |" % (
                        tool.label, peak, tool.failure or "not timed"))
                    continue
                median = statistics.median(tool.times)
                medians[(workload.key, tool.label)] = median
                ratio = "%.2f" % (base_median / median) if base_median else "-"
                lines.append("| %s | %s | %s-%s | %d | %.0f | %s | %s | %s |" % (
                    tool.label, fmt_seconds(median), fmt_seconds(min(tool.times)),
                    fmt_seconds(max(tool.times)), len(tool.times), workload.size / MiB / median,
                    ratio, peak, tool.note))
            lines.append("")
            lines.append("<details><summary>commands (\"a...ab\" stands for the 1,000-byte "
                         "search string)</summary>" if workload.key == "5" else
                         "<details><summary>commands</summary>")
            lines.append("")
            for tool in tools:
                lines.append("- %s: `%s`" % (tool.label, display(tool.command, mirevo, variants, python)))
            lines.append("")
            lines.append("</details>")
            lines.append("")
            summary += targets(fs_label, workload, tools, medians, per_workload)
        lines.append("")
    lines.insert(0, "")
    lines.insert(0, "\n".join(["#### Targets", ""] + summary + [""]) if summary else "")
    return "\n".join(lines)


def targets(fs_label, workload, tools, medians, per_workload):
    out = []
    m = medians.get((workload.key, "mirevo"))
    if m is None:
        return out
    peers_timed = [(t.label, medians[(workload.key, t.label)]) for t in tools
                   if not t.is_mirevo and not t.is_cp and (workload.key, t.label) in medians
                   and "single pass" not in t.label]
    untimed = [t.label for t in tools if not t.is_mirevo and not t.is_cp
               and (workload.key, t.label) not in medians]
    slowest_peer = min(peers_timed, key=lambda x: x[1]) if peers_timed else None

    def mark(ok):
        return "met" if ok else "NOT met"

    def floors(key, m, reference, name):
        """The reference rows beside a peer's time: how far below it the floors lie."""
        text = ""
        for label in ("rewrite floor", "rewrite floor + checks"):
            floor = medians.get((key, label))
            if floor and reference:
                text += "; %s/%s = %.2f, mirevo/(%s) = %.2f" % (label, name, floor / reference,
                                                               label, m / floor)
        return text

    prefix = "- %s, workload %s: " % (fs_label, workload.key)
    beat = ""
    if slowest_peer:
        beat = "fastest peer %s at %.2f x mirevo's time (%s)" % (
            slowest_peer[0], slowest_peer[1] / m, mark(m < slowest_peer[1]))
        if untimed:
            beat += "; not timed: %s" % ", ".join(untimed)
    if workload.key in ("1", "2"):
        cp = medians.get((workload.key, "cp"))
        cp_new = medians.get((workload.key, "cp (new file)"))
        floor = medians.get((workload.key, "rewrite floor"))
        if cp:
            out.append(prefix + "mirevo/cp = %.2f (target 1.2: %s), mirevo/cp to a new file = %s; %s%s"
                       % (m / cp, mark(m / cp <= 1.2), "%.2f" % (m / cp_new) if cp_new else "-", beat,
                          "; rewrite floor/cp = %.2f, mirevo/floor = %.2f" % (floor / cp, m / floor)
                          if floor else ""))
    elif workload.key == "3":
        sed = medians.get(("3", "sed"))
        if sed:
            others = [(l, t) for l, t in peers_timed if l != "sed"]
            fastest = min(others, key=lambda x: x[1]) if others else None
            out.append(prefix + "mirevo/sed = %.2f (target 0.5: %s); fastest other peer %s at "
                       "%.2f x mirevo's time (%s)%s" % (
                           m / sed, mark(m / sed <= 0.5), fastest[0] if fastest else "-",
                           fastest[1] / m if fastest else 0,
                           mark(fastest is None or m < fastest[1]),
                           floors("3", m, sed, "sed")))
    elif workload.key == "4":
        single = medians.get(("4", "sed (single pass)"))
        out.append(prefix + beat + ("; single-pass sed: mirevo/sed = %.2f (less work, reported)"
                                    % (m / single) if single else "")
                   + floors("4", m, slowest_peer[1] if slowest_peer else None,
                            slowest_peer[0] if slowest_peer else ""))
    elif workload.key == "5":
        w2 = [ts for w, ts in per_workload if w.key == "2"]
        m2 = medians.get(("2", "mirevo"))
        if w2 and m2:
            w2size = next(w.size for w, _ in per_workload if w.key == "2")
            share = (workload.size / m) / (w2size / m2)
            out.append(prefix + "throughput %.0f MiB/s = %.2f of workload 2's %.0f MiB/s "
                       "(target 1/3: %s); %s" % (workload.size / MiB / m, share,
                                                 w2size / MiB / m2, mark(share >= 1 / 3), beat))
        else:
            out.append(prefix + beat)
    elif workload.key == "6":
        tool = next(t for t in tools if t.label == "mirevo")
        out.append(prefix + "mirevo peak memory %.1f MiB (target under 16: %s); %s" % (
            tool.peak_kib / 1024, mark(tool.peak_kib < 16 * 1024), beat))
    return out


def write_results(path, block):
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
    else:
        text = "# Benchmarks\n\n%s\n%s\n" % (BEGIN, END)
    if BEGIN not in text:
        text += "\n%s\n%s\n" % (BEGIN, END)
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + BEGIN + "\n" + block.strip() + "\n" + END + tail)


# ---------------------------------------------------------------------------------------------


def scratch_bases(args):
    bases = {}
    if "tmpfs" in args.fs:
        candidate = args.tmpfs_dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
        if candidate and fs_type(candidate) == "tmpfs":
            bases["tmpfs"] = candidate
        else:
            log("no tmpfs found; skipping the tmpfs runs")
    if "disk" in args.fs:
        candidate = args.disk_dir
        if candidate is None:
            for c in (os.environ.get("TMPDIR"), "/var/tmp", tempfile.gettempdir()):
                if c and os.path.isdir(c) and fs_type(c) not in ("tmpfs", "ramfs"):
                    candidate = c
                    break
        if candidate:
            bases["disk"] = candidate
        else:
            log("no disk-backed scratch directory found; skipping the disk runs")
    return bases


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mirevo", required=True, help="the mirevo binary to measure")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=BINARY",
                        help="another mirevo build to time beside it (e.g. before a change)")
    parser.add_argument("--workloads", default="1,2,3,4,5,6,7,8,9")
    parser.add_argument("--fs", default="tmpfs,disk", help="tmpfs, disk or both")
    parser.add_argument("--tmpfs-dir")
    parser.add_argument("--disk-dir")
    parser.add_argument("--floor", help="bench/peers/rewrite_floor.c, built: a reference row")
    parser.add_argument("--tools", default="", help="only these tools besides mirevo, e.g. cp,sed")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3, help="runs per tool and round")
    parser.add_argument("--min-runs", type=int, default=3)
    parser.add_argument("--budget", type=float, default=60,
                        help="seconds of timed runs per tool and workload, at most")
    parser.add_argument("--timeout", type=int, default=120, help="seconds for one run of a tool")
    parser.add_argument("--smoke", action="store_true", help="tiny workloads, one round")
    parser.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    parser.add_argument("--no-write", action="store_true", help="print the figures only")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directories")
    parser.add_argument("--scratch-mode", default="700",
                        help="mode of the scratch directory, which is the working directory of "
                        "every run: 700 (private, the default) or e.g. 755 (others may look in)")
    args = parser.parse_args()
    if args.smoke:
        args.rounds, args.runs, args.min_runs = 1, 1, 1
        args.no_write = True
        args.fs = "tmpfs"
    args.tools = set(filter(None, args.tools.split(",")))
    mirevo = os.path.abspath(args.mirevo)
    variants = []
    for v in args.variant:
        name, binary = v.split("=", 1)
        variants.append((name, os.path.abspath(binary)))
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else shutil.which("python3")
    wanted = set(args.workloads.split(","))
    bases = scratch_bases(args)
    if not bases:
        raise SystemExit("no scratch file system to run on")
    fs_types = {label: fs_type(base) for label, base in bases.items()}

    results = []
    for fs_label, base in bases.items():
        per_workload = []
        for workload in workloads(args.smoke):
            if workload.key not in wanted:
                continue
            per_workload.append((workload, run_workload(workload, fs_label, base, args, mirevo,
                                                        variants, python)))
        results.append((fs_label, per_workload))
        block = render(results, args, mirevo, variants, python, fs_types)
        if not args.no_write:
            write_results(args.results, block)  # after every file system, in case of a stop
    print(block)


if __name__ == "__main__":
    main()
