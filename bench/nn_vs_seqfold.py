#!/usr/bin/env python3
"""Side-by-side timing of the fast nearest-neighbour DP, the reference folder and the seqfold
library on the same DNA sequences at 40, 80 and 150 nt, in one run; prints time per fold and
the ratios (seqfold time / our time). Also reports how often the fast DP's structure equals
the reference folder's on the same sequences.

    build/venv/bin/python bench/nn_vs_seqfold.py [path/to/nn_bench] [--count N]
"""
import argparse
import json
import os
import random
import subprocess
import tempfile
import time

import seqfold

HERE = os.path.dirname(os.path.abspath(__file__))


def sequences(count, seed=20240612):
    rng = random.Random(seed)
    return {n: ["".join(rng.choice("ACGT") for _ in range(n)) for _ in range(count)] for n in (40, 80, 150)}


def time_seqfold(seqs, min_seconds=1.0):
    folds, start = 0, time.perf_counter()
    while True:
        for s in seqs:
            seqfold.fold(s, 37.0)
            folds += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / folds * 1e6  # microseconds per fold


def time_ours(binary, groups):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as fh:
        for seqs in groups.values():
            fh.write("\n".join(seqs) + "\n")
        path = fh.name
    try:
        out = subprocess.run(
            [binary, f"--sequences={path}", "--benchmark_format=json", "--benchmark_min_time=0.5"],
            capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(path)
    result = {}
    for b in json.loads(out)["benchmarks"]:
        kind, n = b["name"].split("/")[:2]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        result[(kind, int(n))] = b["real_time"] * scale
    return result


def topology_agreement(binary_dir, groups):
    cli = os.path.join(binary_dir, "tessarin-cli")
    if not os.path.exists(cli):
        return None
    seqs = [s for g in groups.values() for s in g]
    runs = {}
    for mode in ("--fast", "--reference"):
        out = subprocess.run([cli, "nn", "-", mode], input="\n".join(seqs) + "\n",
                             capture_output=True, text=True, check=True).stdout
        runs[mode] = [json.loads(line)["dot_bracket"] for line in out.splitlines()]
    same = sum(a == b for a, b in zip(runs["--fast"], runs["--reference"]))
    return same, len(seqs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(HERE, "..", "build", "bench", "nn_bench"))
    parser.add_argument("--count", type=int, default=8, help="sequences per length")
    args = parser.parse_args()

    groups = sequences(args.count)
    ours = time_ours(args.binary, groups)
    print(f"{'length':>6} {'seqfold us':>11} {'reference us':>13} {'fast us':>9} "
          f"{'seqfold/reference':>18} {'seqfold/fast':>13}")
    for n, seqs in groups.items():
        lib = time_seqfold(seqs)
        ref, fast = ours[("reference", n)], ours[("fast", n)]
        print(f"{n:>6} {lib:>11.1f} {ref:>13.1f} {fast:>9.1f} {lib / ref:>18.1f} {lib / fast:>13.1f}")
    agreement = topology_agreement(os.path.dirname(os.path.dirname(os.path.abspath(args.binary))), groups)
    if agreement:
        print(f"fast DP structure equals the reference folder's on {agreement[0]} of {agreement[1]} sequences")


if __name__ == "__main__":
    main()
