#!/usr/bin/env python3
"""Times minimum-free-energy folding by the thermodynamics library and by the viennarna
module on the same random sequences in one run, and prints time and memory ratios.

Usage: thermo_vs_viennarna.py [--bench BUILD/bench/thermo_mfe] [--count N] [--seed S]
                              [--lengths 100,300,1000] [--dna] [--gquad]

Times are the best of three folds per sequence, summed over the sequences of a length.
Memory is the peak resident set of folding one sequence of the length, less that of the
same process folding a 10-nt sequence (so interpreter and library start-up cancel out).
"""
import argparse
import os
import random
import sys
import time

from thermo_bench_common import TABLE_HEADER, best_times, run_bench, table_row, viennarna_rss

FOLD = "fc.mfe()"


def fold_viennarna(seqs, dna, gquad, repeat=3):
    import RNA
    if dna:
        RNA.params_load_DNA_Mathews2004()
    md = RNA.md()
    md.gquad = int(gquad)

    def run(s):
        t0 = time.perf_counter()
        _, e = RNA.fold_compound(s, md).mfe()
        return time.perf_counter() - t0, round(e, 2)

    return best_times(seqs, repeat, run)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(here, "..", "build", "bench", "thermo_mfe"))
    ap.add_argument("--count", type=int, default=5)
    ap.add_argument("--seed", type=int, default=2024)
    ap.add_argument("--lengths", default="100,300,1000")
    ap.add_argument("--dna", action="store_true")
    ap.add_argument("--gquad", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    alphabet = "ACGT" if a.dna else "ACGU"
    print(TABLE_HEADER)
    small = "".join(rng.choice(alphabet) for _ in range(10))
    _, _, base_ours = run_bench(a.bench, "--fold", [small], a.dna, a.gquad, repeat=1)
    base_theirs = viennarna_rss(small, a.dna, a.gquad, FOLD)
    for n in [int(x) for x in a.lengths.split(",")]:
        seqs = ["".join(rng.choice(alphabet) for _ in range(n)) for _ in range(a.count)]
        ours_t, ours_e, _ = run_bench(a.bench, "--fold", seqs, a.dna, a.gquad)
        theirs_t, theirs_e = fold_viennarna(seqs, a.dna, a.gquad)
        if any(abs(x - y) > 0.005 for x, y in zip(ours_e, theirs_e)):
            print("warning: energies differ", ours_e, theirs_e, file=sys.stderr)
        _, _, rss = run_bench(a.bench, "--fold", seqs[:1], a.dna, a.gquad, repeat=1)
        mem_ours = max(rss - base_ours, 1)
        mem_theirs = max(viennarna_rss(seqs[0], a.dna, a.gquad, FOLD) - base_theirs, 1)
        print(table_row(n, ours_t, theirs_t, mem_ours, mem_theirs))


if __name__ == "__main__":
    main()
