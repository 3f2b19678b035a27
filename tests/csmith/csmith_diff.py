#!/usr/bin/env python3
"""Random C programs as a differential test of both engines.

For each seed, csmith writes a random, well-defined C program that prints a checksum of its
global state. The program is compiled by pelko64-cc at each optimisation level and run under
each engine of the runner until it reaches `_exit`; the checksum on its console is compared with
the one printed by an oracle that shares none of our code: the same source compiled with the
same code generation flags (o32, big-endian, VR4300, soft float), linked statically with
Debian's MIPS C library and run by qemu-mips.

A program the oracle cannot run (csmith's packed structures can give a bus error on MIPS), that
the oracle does not finish within its time bound, or that our machine does not finish within the
instruction bound, is skipped and counted apart with its reason. Any other outcome than an equal
checksum fails the test: a different checksum, a build by pelko64-cc that fails where the oracle
built, a run that does not end at `_exit` with exit code 0 and a checksum.

The programs are generated at test time: csmith's output is the same for the same seed, options
and csmith version (both are printed). PELKO_CSMITH_SEEDS runs other seeds than the fixed set:
a count N (seeds 1 to N) or a range A-B.

Usage: csmith_diff.py --runner RUNNER --cc PELKO64_CC --work DIR [--levels O0,O1,O2,Os]
                      [--engines interpreter,recompiler] [--seeds A-B] [--jobs N]
"""

import argparse
import collections
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys

# The options every program is generated with. No floating point: the machine supports integer
# and fixed-point arithmetic only (pelko64-cc refuses a program that uses float).
CSMITH_OPTIONS = ["--no-float"]

# The oracle's code generation flags: those pelko64-cc compiles with (o32, big-endian, VR4300,
# soft float, no PIC, no small data, no trap on division by zero) and the level. Its library is
# built for a later MIPS revision, which the linker accepts with --no-warn-mismatch; qemu-mips
# runs both.
ORACLE_FLAGS = ["-march=vr4300", "-mabi=32", "-EB", "-msoft-float", "-mno-abicalls", "-fno-pic",
                "-G0", "-mno-check-zero-division", "-w", "-static", "-Wl,--no-warn-mismatch"]
ORACLE_CC = "mips-linux-gnu-gcc"
ORACLE_RUN = "qemu-mips"

DEFAULT_SEEDS = "1-12"
CHECKSUM = re.compile(r"^checksum = ([0-9A-F]+)$", re.M)


def parse_seeds(text):
    match = re.fullmatch(r"(\d+)(?:-(\d+))?", text.strip())
    if not match:
        sys.exit(f"csmith_diff: seeds must be N or A-B, not '{text}'")
    if match.group(2) is None:
        return list(range(1, int(match.group(1)) + 1))
    first, last = int(match.group(1)), int(match.group(2))
    if last < first:
        sys.exit(f"csmith_diff: empty seed range '{text}'")
    return list(range(first, last + 1))


def run(cmd, timeout, cwd=None):
    """Runs cmd; returns (returncode, stdout, stderr), returncode None on timeout."""
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, errors="replace",
                              timeout=timeout, cwd=cwd)
        return done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        return None, "", ""


class Case:
    """The outcome of one seed at one level: the oracle's, then each engine's."""

    def __init__(self, seed, level):
        self.seed, self.level = seed, level
        self.skip = None  # a reason for all engines (the oracle's)
        self.error = None  # a failure of our build, for all engines
        self.engines = {}  # engine -> ("equal"|"differing"|"skipped"|"failed", detail)


def check_case(args, seed, level, source, include):
    case = Case(seed, level)
    base = args.work / f"s{seed}-{level}"
    oracle = base.with_suffix(".qemu")
    rc, _, err = run([ORACLE_CC, *ORACLE_FLAGS, f"-{level}", "-I", include, "-I",
                      str(args.work / "oracle-include"), "-o", str(oracle), str(source)], 300)
    if rc != 0:
        case.error = f"the oracle's build failed: {err.strip()[:400]}"
        return case
    rc, out, _ = run([ORACLE_RUN, str(oracle)], args.oracle_seconds)
    if rc is None:
        case.skip = f"the oracle ran longer than {args.oracle_seconds} s"
        return case
    if rc < 0:
        name = {7: "bus error", 10: "bus error", 11: "segmentation fault"}.get(-rc, f"signal {-rc}")
        case.skip = f"the oracle ended by {name}"
        return case
    expected = CHECKSUM.findall(out)
    if rc != 0 or len(expected) != 1:
        case.skip = f"the oracle ended with status {rc} and no checksum"
        return case
    expected = expected[0]

    image = base.with_suffix(".z64")
    rc, _, err = run([args.cc, f"-{level}", "-w", "-I", include, "-o", str(image), str(source)],
                     300)
    if rc != 0:
        case.error = f"pelko64-cc failed: {err.strip()[:400]}"
        return case
    elf = image.with_suffix(".elf")
    for engine in args.engines:
        rc, out, err = run([args.runner, "--engine", engine, "--symbols", str(elf), "--until",
                            "_exit", "--exit-code", "--console", "--instructions",
                            str(args.bound), "-q", str(image)], 600)
        got = CHECKSUM.findall(out)
        # Exit status 3: the bound came first (1 if it came before crt0 had set up its block).
        if rc == 3 or (rc == 1 and "--until _exit: not reached" in err):
            case.engines[engine] = ("skipped",
                                    f"not at _exit within {args.bound} instructions")
        elif rc == 0 and got == [expected]:
            case.engines[engine] = ("equal", expected)
        elif rc == 0 and len(got) == 1:
            case.engines[engine] = ("differing", f"checksum {got[0]}, the oracle's {expected}")
        else:
            detail = f"exit status {rc}, console {out.strip()[:200]!r}, {err.strip()[:200]!r}"
            case.engines[engine] = ("failed", detail)
    return case


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--levels", default="O0,O1,O2,Os")
    parser.add_argument("--engines", default="interpreter,recompiler")
    parser.add_argument("--seeds", default=os.environ.get("PELKO_CSMITH_SEEDS", DEFAULT_SEEDS))
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--bound", type=int, default=400_000_000,
                        help="instructions a program may run on our machine")
    parser.add_argument("--oracle-seconds", type=float, default=10.0)
    args = parser.parse_args()
    args.levels = args.levels.split(",")
    args.engines = args.engines.split(",")
    for level in args.levels:
        if level not in ("O0", "O1", "O2", "O3", "Os"):
            sys.exit(f"csmith_diff: unknown level '{level}'")
    seeds = parse_seeds(args.seeds)
    for tool in ("csmith", ORACLE_CC, ORACLE_RUN):
        if shutil.which(tool) is None:
            sys.exit(f"csmith_diff: {tool} is not installed (see scripts/install-deps.sh)")
    include = "/usr/include/csmith"
    if not os.path.isfile(os.path.join(include, "csmith.h")):
        sys.exit("csmith_diff: csmith.h is not installed (Debian: libcsmith-dev)")
    args.work.mkdir(parents=True, exist_ok=True)
    # Debian's MIPS C library is built for hard float; its headers name a list of the functions
    # a soft-float build lacks that it does not ship. The program calls none of them.
    stubs = args.work / "oracle-include" / "gnu"
    stubs.mkdir(parents=True, exist_ok=True)
    (stubs / "stubs-o32_soft.h").write_text("/* no stubs */\n")
    version = run(["csmith", "--version"], 30)[1].split("\n")[0]
    print(f"{version}, options {' '.join(CSMITH_OPTIONS)}, seeds {seeds[0]}-{seeds[-1]}, "
          f"levels {' '.join(args.levels)}, bound {args.bound} instructions / "
          f"{args.oracle_seconds} s", flush=True)

    def generate(seed):
        source = args.work / f"s{seed}.c"
        # csmith also writes platform.info into the folder it runs in: each run gets a folder of
        # its own, so that runs side by side do not write one file at once.
        folder = args.work / f"csmith-{seed}"
        folder.mkdir(exist_ok=True)
        command = ["csmith", "--seed", str(seed), *CSMITH_OPTIONS, "-o", str(source)]
        rc, out, err = run(command, 120, cwd=folder)
        if rc != 0:
            # The generator is not what is tested: a run of it that fails (seen once in CI, with
            # nothing on stderr) is tried once more; its program for a seed is always the same.
            print(f"csmith_diff: csmith failed for seed {seed} (exit status {rc}), once more",
                  flush=True)
            rc, out, err = run(command, 120, cwd=folder)
        if rc != 0:
            why = "timed out" if rc is None else f"exit status {rc}"
            sys.exit(f"csmith_diff: csmith failed for seed {seed} ({why}): "
                     f"{(err or out).strip()}")
        return source

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        sources = dict(zip(seeds, pool.map(generate, seeds)))
        futures = [pool.submit(check_case, args, seed, level, sources[seed], include)
                   for level in args.levels for seed in seeds]
        cases = [f.result() for f in futures]

    failed = False
    for level in args.levels:
        for engine in args.engines:
            counts = collections.Counter()
            reasons = collections.Counter()
            skipped = collections.defaultdict(list)
            for case in (c for c in cases if c.level == level):
                counts["seeds"] += 1
                if case.skip:
                    counts["skipped"] += 1
                    reasons[case.skip] += 1
                    skipped[case.skip].append(case.seed)
                    continue
                if case.error:
                    counts["failed"] += 1
                    print(f"FAIL seed {case.seed} -{level}: {case.error}")
                    continue
                outcome, detail = case.engines[engine]
                counts[outcome] += 1
                if outcome == "skipped":
                    reasons[detail] += 1
                    skipped[f"{engine}: {detail}"].append(case.seed)
                elif outcome != "equal":
                    print(f"FAIL seed {case.seed} -{level} {engine}: {outcome}: {detail}")
            why = "; ".join(f"{n} {r}" for r, n in sorted(reasons.items()))
            print(f"-{level} {engine}: seeds {counts['seeds']}, equal {counts['equal']}, "
                  f"differing {counts['differing']}, failed {counts['failed']}, "
                  f"skipped {counts['skipped']}" + (f" ({why})" if why else ""), flush=True)
            for why, which in sorted(skipped.items()):
                print(f"  skipped at -{level} ({why}): seeds {' '.join(map(str, which))}")
            if counts["differing"] or counts["failed"]:
                failed = True
            # A run where nearly everything was skipped shows nothing: the fixed seeds are
            # chosen so that most programs finish on both sides.
            if counts["equal"] * 2 < counts["seeds"]:
                print(f"FAIL -{level} {engine}: fewer than half of the seeds compared equal")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
