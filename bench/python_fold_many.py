#!/usr/bin/env python3
"""tessarin.fold_many against the viennarna module (RNA.fold) and seqfold, in one process on
the same DNA sequences: time per fold of each and the ratios (their time / ours), for the
viennarna and seqfold engines on one thread, and for fold_many on two threads.

The package must be importable: either install it (`pip install .`) into an environment that
also holds viennarna and seqfold, or run the oracle environment after the package's test has
built it (the script then takes it from build/python-package-venv):

    build/venv/bin/python bench/python_fold_many.py [--count N] [--lengths 40,80]
"""
import argparse
import glob
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def import_tessarin():
    try:
        import tessarin
        return tessarin
    except ImportError:
        pattern = os.path.join(HERE, "..", "build", "python-package-venv", "lib", "python*", "site-packages")
        sys.path[:0] = glob.glob(pattern)
        import tessarin
        return tessarin


def per_fold(run, seqs, min_seconds):
    """Microseconds per fold of run(seqs), repeated until min_seconds have passed."""
    folds, start = 0, time.perf_counter()
    while True:
        run(seqs)
        folds += len(seqs)
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / folds * 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--lengths", default="40,80,150")
    ap.add_argument("--seconds", type=float, default=1.0)
    a = ap.parse_args()
    tessarin = import_tessarin()
    import RNA
    import seqfold

    RNA.params_load_DNA_Mathews2004()
    temp = 37.0
    RNA.cvar.temperature = temp
    rng = random.Random(20261216)
    print(f"{'length':>6} {'comparison':<44} {'theirs us':>10} {'ours us':>10} {'ratio':>7}")
    for n in map(int, a.lengths.split(",")):
        seqs = ["".join(rng.choice("ACGT") for _ in range(n)) for _ in range(a.count)]
        rows = []
        vienna = per_fold(lambda s: [RNA.fold(x) for x in s], seqs, a.seconds)
        for jobs in (1, 2):
            ours = per_fold(lambda s: list(tessarin.fold_many(s, jobs=jobs, engine="viennarna", temp=temp)),
                            seqs, a.seconds)
            rows.append((f"RNA.fold vs fold_many viennarna, jobs={jobs}", vienna, ours))
        theirs = per_fold(lambda s: [seqfold.fold(x, temp) for x in s], seqs, a.seconds)
        for jobs in (1, 2):
            ours = per_fold(lambda s: list(tessarin.fold_many(s, jobs=jobs, engine="seqfold", temp=temp)),
                            seqs, a.seconds)
            rows.append((f"seqfold.fold vs fold_many seqfold, jobs={jobs}", theirs, ours))
        for jobs in (1, 2):
            ours = per_fold(lambda s: list(tessarin.fold_many(s, jobs=jobs, temp=temp)), seqs, a.seconds)
            rows.append((f"RNA.fold vs fold_many quadsalt, jobs={jobs}", vienna, ours))
        for name, theirs_us, ours_us in rows:
            print(f"{n:>6} {name:<44} {theirs_us:>10.1f} {ours_us:>10.1f} {theirs_us / ours_us:>7.2f}")


if __name__ == "__main__":
    main()
