"""quadsalt's general path against the oracles.

The expected fold is built from the oracles alone: seqfold's structure and the sum of its
element energies, G·T/G·U mismatches between helices zipped with the wobble bonus, and the salt
term as RNAlib's DNA-parameter energy in the buffer minus the same at 1 M salt."""
import math
import random

import pytest
import RNA
import seqfold

from conftest import run_cli, pairs_of as conftest_pairs_of

# Loading the DNA set first also gives the model details created later the DNA helix geometry.
RNA.params_load_DNA_Mathews2004()

WOBBLE_BONUS = -0.3
MIN_HAIRPIN = 3


def salt_ddg(seq, dot, temp_c, na, mg, k, ca):
    if "(" not in dot:
        return 0.0
    divalent = max(mg + 0.65 * ca, 0.0)
    buffer_md = RNA.md()
    buffer_md.temperature = temp_c
    # von Ahsen et al. 2001 Na+ equivalent, in its own millimolar units
    buffer_md.salt = max((1000 * (na + k) + 120.0 * math.sqrt(1000 * divalent)) / 1000, 1e-4)
    reference_md = RNA.md()
    reference_md.temperature = temp_c
    reference_md.salt = 1.0
    return (RNA.fold_compound(seq, buffer_md).eval_structure(dot)
            - RNA.fold_compound(seq, reference_md).eval_structure(dot))


def pairs_of(dot):
    return sorted(conftest_pairs_of(dot, base=0))


def zip_wobbles(seq, pairs):
    """Adds G·T mismatches that sit directly inside a pair and close an interior loop."""
    partner = {}
    for i, j in pairs:
        partner[i], partner[j] = j, i
    pairs = sorted(pairs)
    added = 0
    while True:
        new = []
        for i, j in list(pairs):
            a, b = i + 1, j - 1
            if a >= b or a in partner or b in partner or b - a - 1 < MIN_HAIRPIN:
                continue
            if {seq[a], seq[b]} not in ({"G", "T"}, {"G", "U"}):
                continue
            if not any(p in partner for p in range(a + 1, b)):
                continue
            partner[a], partner[b] = b, a
            pairs.append((a, b))
            new.append((a, b))
        added += len(new)
        pairs.sort()
        if not new:
            return pairs, added


def expected_fold(seq, temp_c, na, mg, k, ca):
    structs = seqfold.fold(seq, temp=temp_c)
    dot = seqfold.dot_bracket(seq, structs)
    energy = sum(s.e for s in structs)
    pairs = pairs_of(dot)
    if not pairs or not math.isfinite(energy) or energy > 50.0:
        return "." * len(seq), 0.0
    pairs, added = zip_wobbles(seq, pairs)
    zipped = ["."] * len(seq)
    for i, j in pairs:
        zipped[i], zipped[j] = "(", ")"
    zipped = "".join(zipped)
    total = energy + salt_ddg(seq, zipped, temp_c, na, mg, k, ca) + added * WOBBLE_BONUS
    if total > 0.0:
        # A structure above the open chain (heat, little salt) is reported as the open chain.
        return "." * len(seq), 0.0
    return zipped, total


def random_sequence(rng, n, rna=False):
    # G-poor enough that G-quadruplex candidates are rare, G·T-rich enough for wobbles.
    return "".join(rng.choice("ACGUUCAG" if rna else "ACGTTCAG") for _ in range(n))


CONDITIONS = [
    (25.0, 0.15, 0.002, 0.0, 0.0, "dna"),
    (37.0, 0.05, 0.0, 0.1, 0.0, "dna"),
    (20.0, 1.0, 0.0, 0.0, 0.0, "dna"),
    (45.0, 0.01, 0.01, 0.0, 0.002, "dna"),
    (60.0, 0.3, 0.0, 0.05, 0.001, "dna"),
    (37.0, 0.1, 0.001, 0.0, 0.0, "rna"),
]


@pytest.mark.parametrize("fast", [False, True])
def test_general_fold_matches_the_oracles(fast):
    rng = random.Random(20240611)
    total = agreed = 0
    for temp_c, na, mg, k, ca, kind in CONDITIONS:
        if fast and kind == "rna":
            continue  # the fast DP has no RNA set
        seqs = [random_sequence(rng, rng.randint(12, 80), kind == "rna") for _ in range(30)]
        args = ["fold", "--temp", temp_c, "--na", na, "--mg", mg, "--k", k, "--ca", ca,
                "--type", kind, "--precision", 17, *seqs]
        if fast:
            args.append("--fast")
        _, results, _ = run_cli(*args)
        assert len(results) == len(seqs)
        for seq, result in zip(seqs, results):
            dot, energy = expected_fold(seq, temp_c, na, mg, k, ca)
            if result["has_gquad"]:
                if not fast:
                    assert result["dg_kcal_mol"] < energy
                continue
            total += 1
            if fast:
                # The fast DP may pick another topology; its salt term must still be RNAlib's.
                ours = result["dot_bracket"]
                if ours == dot:
                    agreed += 1
                continue
            if result["dot_bracket"] == dot and abs(result["dg_kcal_mol"] - energy) <= 0.011:
                agreed += 1
            else:
                print("differs:", seq, temp_c, result["dot_bracket"], result["dg_kcal_mol"], dot, energy)
    print("agreement", fast, agreed, total)
    assert total >= 120
    # The reference folder reproduces seqfold on at least 99.5% of sequences; the fast DP is
    # expected to differ near multibranch ties on roughly one structure in four or five.
    assert agreed >= (0.98 if not fast else 0.6) * total


def test_fast_fold_energy_is_its_nn_energy_plus_the_oracle_salt_term():
    rng = random.Random(7)
    seqs = [random_sequence(rng, rng.randint(15, 50)) for _ in range(15)]
    temp_c, na, mg, k, ca = 30.0, 0.1, 0.003, 0.02, 0.0
    _, results, _ = run_cli("fold", "--fast", "--temp", temp_c, "--na", na, "--mg", mg, "--k", k,
                            "--ca", ca, "--precision", 17, *seqs)
    _, nn, _ = run_cli("nn", "--fast", "--temp", temp_c, "--precision", 17, *seqs)
    for seq, result, raw in zip(seqs, results, nn):
        if result["has_gquad"] or not pairs_of(raw["dot_bracket"]) or raw["dg_kcal_mol"] > 50:
            continue
        pairs, added = zip_wobbles(seq, pairs_of(raw["dot_bracket"]))
        zipped = ["."] * len(seq)
        for i, j in pairs:
            zipped[i], zipped[j] = "(", ")"
        zipped = "".join(zipped)
        expected = (raw["dg_kcal_mol"] + salt_ddg(seq, zipped, temp_c, na, mg, k, ca)
                    + added * WOBBLE_BONUS)
        if expected > 0.0:
            zipped, expected = "." * len(seq), 0.0
        assert result["dot_bracket"] == zipped
        assert result["dg_kcal_mol"] == pytest.approx(expected, abs=1e-3)
