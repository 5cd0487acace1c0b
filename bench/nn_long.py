#!/usr/bin/env python3
"""The reference folder at long lengths and in batch, side by side in one run:

1. `nn` (the reference folder) and `fold` (quadsalt, no band) against `thermo mfe` (the
   ViennaRNA-exact library) on the same random DNA at 1,000 and 2,000 nt: wall and CPU time,
   their ratio to `thermo mfe`, and the peak memory of each process;
2. `nn` against the seqfold library (the oracle) at shorter lengths, where the library's
   time stays reasonable, with a check that the energies agree;
3. `batch` with the quadsalt engine and its band on 40-80-nt reads, one job: items per
   second, and against a baseline build (--baseline, e.g. a build of an older commit) the
   throughput ratio and whether the outputs are identical;
4. a 200-nt `fold` with suboptimals (the window's fold with its band).

    build/venv/bin/python bench/nn_long.py [--cli build/tessarin-cli] [--baseline OLD_CLI]
        [--lengths 1000,2000] [--seqfold-lengths 200,400] [--reads 300] [--repeat 3]

Times are CPU (user + system) and wall seconds of each child process, read with wait4, as
is its peak resident memory; on a busy machine the CPU ratios are the ones to read, and the
long folds keep the best of --repeat runs.
"""
import argparse
import json
import os
import random
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def random_dna(n, rng):
    return "".join(rng.choice("ACGT") for _ in range(n))


def measured(cmd, stdin_path=None):
    """Runs cmd with stdout to a file; returns (stdout, wall s, cpu s, peak MB)."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        stdin = open(stdin_path) if stdin_path else subprocess.DEVNULL
        try:
            start = time.perf_counter()
            proc = subprocess.Popen(cmd, stdin=stdin, stdout=out, stderr=err)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - start
            proc.returncode = os.waitstatus_to_exitcode(status)
        finally:
            if stdin_path:
                stdin.close()
        if proc.returncode != 0:
            err.seek(0)
            raise SystemExit(f"{' '.join(cmd[:3])} ... failed ({proc.returncode}): {err.read().strip()}")
        out.seek(0)
        return out.read(), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def best_of(repeat, cmd):
    """measured() `repeat` times; the run of least CPU time (the machine's noise only adds)."""
    return min((measured(cmd) for _ in range(repeat)), key=lambda r: r[2])


def first_json(text):
    return json.loads(text.splitlines()[0])


def long_folds(cli, lengths, rng, repeat):
    print("reference fold at long lengths (random DNA; ratios of CPU time to thermo mfe)")
    print(f"{'length':>6} {'thermo mfe s':>13} {'nn s':>9} {'nn/mfe':>7} {'nn MB':>7} "
          f"{'fold s':>9} {'fold/mfe':>9} {'fold MB':>8} {'nn dG':>8}")
    for n in lengths:
        seq = random_dna(n, rng)
        _, _, mfe_cpu, _ = best_of(repeat, [cli, "thermo", "mfe", seq])
        nn_out, _, nn_cpu, nn_mb = best_of(repeat, [cli, "nn", seq])
        _, _, fold_cpu, fold_mb = best_of(repeat, [cli, "fold", seq, "--engine", "quadsalt"])
        dg = first_json(nn_out)["dg_kcal_mol"]
        print(f"{n:>6} {mfe_cpu:>13.2f} {nn_cpu:>9.2f} {nn_cpu / mfe_cpu:>7.1f} {nn_mb:>7.0f} "
              f"{fold_cpu:>9.2f} {fold_cpu / mfe_cpu:>9.1f} {fold_mb:>8.0f} {dg:>8}")


def against_seqfold(cli, lengths, rng):
    try:
        import seqfold
    except ImportError:
        print("seqfold not installed: oracle comparison skipped")
        return
    print("reference fold against the seqfold library (same sequence, same run)")
    print(f"{'length':>6} {'seqfold s':>10} {'nn s':>8} {'seqfold/nn':>11} {'same dG':>8}")
    for n in lengths:
        seq = random_dna(n, rng)
        start = time.process_time()
        structs = seqfold.fold(seq, 37.0)
        lib = time.process_time() - start
        lib_dg = round(sum(s.e for s in structs), 2)
        out, _, cpu, _ = measured([cli, "nn", seq])
        dg = first_json(out)["dg_kcal_mol"]
        print(f"{n:>6} {lib:>10.2f} {cpu:>8.3f} {lib / cpu:>11.0f} {str(abs(dg - lib_dg) < 0.011):>8}")


def batch(cli, baseline, reads, rng):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as fh:
        for _ in range(reads):
            fh.write(random_dna(rng.randint(40, 80), rng) + "\n")
        path = fh.name
    try:
        cmd = ["batch", "-", "--engine", "quadsalt", "--delta", "1.0", "--jobs", "1", "--motif", "off"]
        out, wall, cpu, mb = measured([cli, *cmd], stdin_path=path)
        print(f"batch, quadsalt with its band, {reads} reads of 40-80 nt, one job: "
              f"{reads / cpu:.0f} items/CPU-s ({cpu:.2f} s CPU, {wall:.2f} s wall, {mb:.0f} MB)")
        if baseline:
            old, _, old_cpu, _ = measured([baseline, *cmd], stdin_path=path)
            print(f"  baseline {os.path.relpath(baseline)}: {reads / old_cpu:.0f} items/CPU-s; "
                  f"throughput ratio {old_cpu / cpu:.1f}x; outputs identical: {old == out}")
    finally:
        os.unlink(path)


def window_fold(cli, rng):
    seq = random_dna(200, rng)
    _, wall, cpu, mb = measured([cli, "fold", seq, "--engine", "quadsalt", "--subopt", "2.0"])
    print(f"200-nt fold with suboptimals (quadsalt, --subopt 2.0): {cpu:.2f} s CPU, "
          f"{wall:.2f} s wall, {mb:.0f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "tessarin-cli"))
    parser.add_argument("--baseline", help="tessarin-cli of an older build, for the batch ratio")
    parser.add_argument("--lengths", default="1000,2000")
    parser.add_argument("--seqfold-lengths", default="200,400")
    parser.add_argument("--reads", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20261216)
    parser.add_argument("--repeat", type=int, default=3, help="runs per long fold, best kept")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    ints = lambda text: [int(x) for x in text.split(",") if x]
    long_folds(args.cli, ints(args.lengths), rng, args.repeat)
    against_seqfold(args.cli, ints(args.seqfold_lengths), rng)
    batch(args.cli, args.baseline, args.reads, rng)
    window_fold(args.cli, rng)


if __name__ == "__main__":
    main()
