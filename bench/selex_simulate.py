#!/usr/bin/env python3
"""A simulated selection with a known answer: three rounds of FASTQ reads (gzip) of a library
5' primer + random region + 3' primer, in which a few winner families (a seed and its point
mutants) rise from almost nothing to most of the pool, two abundant non-binding families stay
flat, and the rest is random background. Reads carry sequencing errors (substitutions and
indels), and a share of them are low-quality reads with more errors. Each read's header names
its origin (W1..W5 winners, D1..D2 flat families, BG background), so a benchmark can score the
clusters. Fixed seed: the same arguments write the same files.

    selex_simulate.py OUTDIR [--reads-per-round 100000] [--seed 41]
"""
import argparse
import gzip
import os
import math
import random

BASES = "ACGT"
OTHER = {b: [o for o in BASES if o != b] for b in BASES}
REGION = 40
WINNERS = 5
MUTANTS = 12
# Share of the pool held by all winner families together, and by each flat family, per round.
WINNER_SHARE = (0.002, 0.08, 0.55)
FLAT_SHARE = (0.10, 0.09, 0.08)
SUBSTITUTION, INDEL = 0.003, 0.0006        # per base, good reads
BAD_SHARE, BAD_RATE = 0.05, 0.03           # low-quality reads and their error rate per base


def random_seq(rng, n):
    return "".join(rng.choice(BASES) for _ in range(n))


def point_mutant(rng, seq):
    s = list(seq)
    for pos in rng.sample(range(len(s)), rng.choice((1, 1, 2))):
        s[pos] = rng.choice([b for b in BASES if b != s[pos]])
    return "".join(s)


def with_errors(rng, read, rate_sub, rate_indel):
    """Substitutions and single-base indels at the given per-base rates; the gaps between
    events are drawn geometrically, so error-free stretches cost nothing."""
    rate = rate_sub + rate_indel
    log_keep = math.log(1.0 - rate)
    out = []
    i = 0
    while True:
        skip = int(math.log(1.0 - rng.random()) / log_keep)
        if i + skip >= len(read):
            out.append(read[i:])
            return "".join(out)
        pos = i + skip
        out.append(read[i:pos])
        kind = rng.random() * rate
        c = read[pos]
        if kind < rate_sub:
            out.append(rng.choice(OTHER[c]))
        elif kind >= rate_sub + rate_indel / 2:
            out.append(c + rng.choice(BASES))  # insertion; else a deletion
        i = pos + 1


def family(rng, name):
    seed = random_seq(rng, REGION)
    members = [seed] + [point_mutant(rng, seed) for _ in range(MUTANTS)]
    # The seed dominates; mutants share the rest unevenly.
    weights = [8.0] + [rng.uniform(0.2, 1.5) for _ in range(MUTANTS)]
    return name, members, weights


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--reads-per-round", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=41)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.outdir, exist_ok=True)

    primer_5, primer_3 = random_seq(rng, 20), random_seq(rng, 20)
    winners = [family(rng, f"W{k + 1}") for k in range(WINNERS)]
    flats = [family(rng, f"D{k + 1}") for k in range(2)]
    # Winners rise at different speeds: W1 ends the most abundant, W5 the least.
    speed = [1.6, 1.3, 1.0, 0.8, 0.6]

    with open(os.path.join(args.outdir, "design.tsv"), "w") as fh:
        fh.write(f"primer_5\t{primer_5}\nprimer_3\t{primer_3}\n")
        for name, members, _ in winners + flats:
            fh.write(f"{name}\t{members[0]}\n")

    # Quality lines are drawn from a small stock: Phred 30-40 for good reads, 5-18 for bad.
    length = 2 * 20 + REGION
    good_quals = ["".join(chr(33 + rng.randint(30, 40)) for _ in range(length)) for _ in range(200)]
    bad_quals = ["".join(chr(33 + rng.randint(5, 18)) for _ in range(length)) for _ in range(200)]

    for rnd in range(3):
        groups = []  # (name, members, weights, share)
        total_speed = sum(speed)
        for (name, members, weights), v in zip(winners, speed):
            groups.append((name, members, weights, WINNER_SHARE[rnd] * v / total_speed))
        for name, members, weights in flats:
            groups.append((name, members, weights, FLAT_SHARE[rnd]))
        background = 1.0 - sum(g[3] for g in groups)
        names = [g[0] for g in groups] + ["BG"]
        shares = [g[3] for g in groups] + [background]
        origins = rng.choices(range(len(names)), weights=shares, k=args.reads_per_round)
        path = os.path.join(args.outdir, f"round{rnd + 1}.fastq.gz")
        with gzip.open(path, "wt", compresslevel=3) as out:
            for n, g in enumerate(origins):
                if g == len(groups):
                    insert = random_seq(rng, REGION)
                else:
                    _, members, weights, _ = groups[g]
                    insert = rng.choices(members, weights=weights)[0]
                read = primer_5 + insert + primer_3
                bad = rng.random() < BAD_SHARE
                if bad:
                    read = with_errors(rng, read, BAD_RATE, BAD_RATE / 5)
                    qual = rng.choice(bad_quals)
                else:
                    read = with_errors(rng, read, SUBSTITUTION, INDEL)
                    qual = rng.choice(good_quals)
                qual = (qual * 2)[:len(read)]
                out.write(f"@r{rnd + 1}_{n} {names[g]}\n{read}\n+\n{qual}\n")
        print(path)


if __name__ == "__main__":
    main()
