#!/usr/bin/env python3
"""Times the thermodynamics library's partition function (with pair probabilities) and its
suboptimal enumeration against the viennarna module on the same random sequences in one run,
and prints time and memory ratios.

Usage: thermo_pf_vs_viennarna.py [--bench BUILD/bench/thermo_pf] [--count N] [--seed S]
                                 [--lengths 100,300,1000] [--subopt-length 60]
                                 [--delta 3.0] [--dna] [--gquad]

Partition function: the minimum free energy fold runs first on both sides (the library
needs its matrices, ViennaRNA its energy for the scale) and is not timed. Suboptimals: the
whole enumeration, its minimum free energy fold included, on both sides. Times are the best
of three runs per sequence, summed over the sequences of a length. Memory is the peak resident
set of one partition function run, less that of the same program on a 10-nt sequence.
"""
import argparse
import os
import random
import sys
import time

from thermo_bench_common import TABLE_HEADER, best_times, run_bench, table_row, viennarna_rss

PF = "_, e = fc.mfe(); fc.exp_params_rescale(e); fc.pf()"


def load(dna):
    import RNA
    if dna:
        RNA.params_load_DNA_Mathews2004()
    else:
        RNA.params_load_RNA_Turner2004()
    return RNA


def model(RNA, gquad):
    md = RNA.md()
    md.gquad = int(gquad)
    return md


def pf_viennarna(seqs, dna, gquad, repeat=3):
    RNA = load(dna)

    def run(s):
        fc = RNA.fold_compound(s, model(RNA, gquad))
        _, mfe = fc.mfe()
        fc.exp_params_rescale(mfe)
        t0 = time.perf_counter()
        _, g = fc.pf()
        return time.perf_counter() - t0, g

    return best_times(seqs, repeat, run)


def subopt_viennarna(seqs, dna, gquad, delta, repeat=3):
    RNA = load(dna)

    def run(s):
        fc = RNA.fold_compound(s, model(RNA, gquad))
        t0 = time.perf_counter()
        count = len(fc.subopt(delta))
        return time.perf_counter() - t0, count

    return best_times(seqs, repeat, run)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(here, "..", "build", "bench", "thermo_pf"))
    ap.add_argument("--count", type=int, default=3)
    ap.add_argument("--seed", type=int, default=2024)
    ap.add_argument("--lengths", default="100,300,1000")
    ap.add_argument("--subopt-length", type=int, default=60)
    ap.add_argument("--delta", type=float, default=3.0)
    ap.add_argument("--dna", action="store_true")
    ap.add_argument("--gquad", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    alphabet = "ACGT" if a.dna else "ACGU"

    delta = int(round(a.delta * 100))
    seqs = ["".join(rng.choice(alphabet) for _ in range(a.subopt_length)) for _ in range(max(a.count, 5))]
    ours_t, ours_n, _ = run_bench(a.bench, "--subopt", seqs, a.dna, a.gquad, extra=["--delta", str(delta)])
    theirs_t, theirs_n = subopt_viennarna(seqs, a.dna, a.gquad, delta)
    if [int(x) for x in ours_n] != theirs_n:
        print("warning: structure counts differ", ours_n, theirs_n, file=sys.stderr)
    print(f"suboptimals within {a.delta} kcal/mol at {a.subopt_length} nt "
          f"({sum(theirs_n)} structures over {len(seqs)} sequences): "
          f"thermo {ours_t:.3f} s, viennarna {theirs_t:.3f} s, ratio {ours_t / theirs_t:.2f}")

    print(TABLE_HEADER)
    small = "".join(rng.choice(alphabet) for _ in range(10))
    _, _, base_ours = run_bench(a.bench, "--pf", [small], a.dna, a.gquad, repeat=1)
    base_theirs = viennarna_rss(small, a.dna, a.gquad, PF)
    for n in [int(x) for x in a.lengths.split(",")]:
        seqs = ["".join(rng.choice(alphabet) for _ in range(n)) for _ in range(a.count)]
        ours_t, ours_g, _ = run_bench(a.bench, "--pf", seqs, a.dna, a.gquad)
        theirs_t, theirs_g = pf_viennarna(seqs, a.dna, a.gquad)
        if any(abs(x - y) > 1e-4 * max(1.0, abs(y)) for x, y in zip(ours_g, theirs_g)):
            print("warning: ensemble energies differ", ours_g, theirs_g, file=sys.stderr)
        _, _, rss = run_bench(a.bench, "--pf", seqs[:1], a.dna, a.gquad, repeat=1)
        mem_ours = max(rss - base_ours, 1)
        mem_theirs = max(viennarna_rss(seqs[0], a.dna, a.gquad, PF) - base_theirs, 1)
        print(table_row(n, ours_t, theirs_t, mem_ours, mem_theirs))


if __name__ == "__main__":
    main()
