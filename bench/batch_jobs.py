#!/usr/bin/env python3
"""Batch throughput on one and two threads.

Writes a FASTQ of unique random reads (40-80 nt, fixed seed), folds it with
`tessarin-cli batch --engine quadsalt --delta 4` (fast backend, the batch default) with
--jobs 1 and --jobs 2, checks that both outputs are identical, and prints items per second
and the speed-up. With --before, a second build (for example the previous commit's) folds
the same reads in the same run, each job count run by both builds back to back; the
script prints both builds' figures, the ratio after / before, and whether all outputs are
byte-identical.

    python3 bench/batch_jobs.py [--cli build/tessarin-cli] [--before OLD_CLI] [--reads 10000]
"""
import argparse
import os
import random
import resource
import subprocess
import sys
import tempfile
import time


def write_fastq(path, n, seed):
    rng = random.Random(seed)
    seen = set()
    with open(path, "w") as fh:
        while len(seen) < n:
            seq = "".join(rng.choice("ACGT") for _ in range(rng.randint(40, 80)))
            if seq in seen:
                continue
            seen.add(seq)
            fh.write(f"@read{len(seen)}\n{seq}\n+\n{'I' * len(seq)}\n")


def run(cli, path, jobs, out):
    """Wall time and CPU time (user + system) of one batch run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([cli, "batch", path, "--engine", "quadsalt", "--delta", "4", "--jobs", str(jobs),
                    "--out", out], check=True, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "tessarin-cli"))
    parser.add_argument("--before", help="a second tessarin-cli to compare against")
    parser.add_argument("--reads", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=20240611)
    args = parser.parse_args()
    if args.before:
        return compare(args)
    with tempfile.TemporaryDirectory() as tmp:
        fastq = os.path.join(tmp, "pool.fastq")
        write_fastq(fastq, args.reads, args.seed)
        outs = {jobs: os.path.join(tmp, f"jobs{jobs}.jsonl") for jobs in (1, 2)}
        results = {jobs: run(args.cli, fastq, jobs, outs[jobs]) for jobs in (1, 2)}
        with open(outs[1], "rb") as a, open(outs[2], "rb") as b:
            identical = a.read() == b.read()
    for jobs in (1, 2):
        wall, cpu = results[jobs]
        print(f"--jobs {jobs}: {wall:.1f} s wall, {cpu:.1f} s CPU, {args.reads / wall:.1f} items/s")
    # On a shared machine the wall-clock ratio also reflects other load; the CPU ratio shows
    # whether the threads add work of their own.
    print(f"speed-up 1 -> 2 threads: {results[1][0] / results[2][0]:.2f}x wall; "
          f"CPU time ratio (2 vs 1): {results[2][1] / results[1][1]:.2f}; outputs identical: {identical}")
    return 0 if identical else 1


def compare(args):
    """Before and after side by side on the same reads; 0 when every output is identical."""
    builds = {"before": args.before, "after": args.cli}
    with tempfile.TemporaryDirectory() as tmp:
        fastq = os.path.join(tmp, "pool.fastq")
        write_fastq(fastq, args.reads, args.seed)
        results = {}
        contents = set()
        for jobs in (1, 2):
            for name, cli in builds.items():
                out = os.path.join(tmp, f"{name}{jobs}.jsonl")
                results[name, jobs] = run(cli, fastq, jobs, out)
                with open(out, "rb") as fh:
                    contents.add(fh.read())
    for jobs in (1, 2):
        for name in builds:
            wall, cpu = results[name, jobs]
            print(f"{name:6} --jobs {jobs}: {wall:.1f} s wall, {cpu:.1f} s CPU, "
                  f"{args.reads / wall:.2f} items/s")
        before, after = results["before", jobs], results["after", jobs]
        print(f"after / before at --jobs {jobs}: {before[0] / after[0]:.2f}x items/s "
              f"({before[1] / after[1]:.2f}x by CPU time)")
    identical = len(contents) == 1
    print(f"outputs identical: {identical}")
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
