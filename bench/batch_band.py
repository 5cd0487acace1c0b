#!/usr/bin/env python3
"""Batch throughput of the quadsalt engine with its band, against a baseline build, in one run.

Writes a FASTQ of 200 random reads of 40-80 nt (fixed seed; FASTQ so that older builds read
it too), folds it with `tessarin-cli batch FILE --engine quadsalt --jobs 1` (the batch's
default band: --delta 4, --limit 5, --motif soft) with this build and with the baseline build
(--baseline, e.g. a build of an older commit), alternating the two --repeat times and keeping
each build's least CPU time, and prints items per CPU-second and their ratio. With --reference
(another build of the same outputs, e.g. main's), it also says whether this build's output is
byte-identical to it. Last, the window's fold: a 200-nt `fold --subopt 2.0` (quadsalt), CPU
time, best of --repeat.

    build/venv/bin/python bench/batch_band.py --baseline OLD_CLI [--reference CLI]
        [--cli build/tessarin-cli] [--reads 200] [--repeat 3]

Times are the CPU (user + system) of each child, read with wait4; on a busy machine they are
the figures to read, the wall times are printed for reference only.
"""
import argparse
import os
import random
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measured(cmd):
    """(stdout bytes, wall s, cpu s) of one run; raises on failure."""
    with tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"{' '.join(cmd[:3])} ... failed")
        out.seek(0)
        return out.read(), wall, usage.ru_utime + usage.ru_stime


def write_reads(path, reads, seed):
    rng = random.Random(seed)
    with open(path, "w") as fh:
        for k in range(reads):
            seq = "".join(rng.choice("ACGT") for _ in range(rng.randint(40, 80)))
            fh.write(f"@read{k + 1}\n{seq}\n+\n{'I' * len(seq)}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "tessarin-cli"))
    parser.add_argument("--baseline", required=True, help="tessarin-cli of the older build")
    parser.add_argument("--reference", help="tessarin-cli whose output must be identical")
    parser.add_argument("--reads", type=int, default=200)
    parser.add_argument("--seed", type=int, default=20261216)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory() as tmp:
        fastq = os.path.join(tmp, "reads.fastq")
        write_reads(fastq, args.reads, args.seed)
        # The buffer spelled out, so that builds with other default buffers do the same work.
        cmd = ["batch", fastq, "--engine", "quadsalt", "--jobs", "1", "--temp", "25", "--na",
               "0.15", "--mg", "0.002", "--k", "0", "--ca", "0"]
        best = {}
        outputs = {}
        for _ in range(args.repeat):
            for name, cli in (("this build", args.cli), ("baseline", args.baseline)):
                out, wall, cpu = measured([cli, *cmd])
                outputs[name] = out
                if name not in best or cpu < best[name][1]:
                    best[name] = (wall, cpu)
        print(f"batch, quadsalt with its band, {args.reads} reads of 40-80 nt, one job "
              f"(least CPU of {args.repeat}):")
        for name in ("this build", "baseline"):
            wall, cpu = best[name]
            print(f"  {name:10}: {args.reads / cpu:6.1f} items/CPU-s ({cpu:.2f} s CPU, "
                  f"{wall:.2f} s wall)")
        print(f"  throughput ratio this build / baseline: "
              f"{best['baseline'][1] / best['this build'][1]:.2f}x")
        if args.reference:
            ref, _, _ = measured([args.reference, *cmd])
            print(f"  output identical to {args.reference}: {ref == outputs['this build']}")

        rng = random.Random(args.seed + 1)
        seq = "".join(rng.choice("ACGT") for _ in range(200))
        runs = [measured([args.cli, "fold", seq, "--engine", "quadsalt", "--subopt", "2.0"])
                for _ in range(args.repeat)]
        _, wall, cpu = min(runs, key=lambda r: r[2])
        print(f"200-nt fold --subopt 2.0 (quadsalt): {cpu:.2f} s CPU ({wall:.2f} s wall)")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
