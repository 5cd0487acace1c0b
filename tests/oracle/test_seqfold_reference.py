"""The reference nearest-neighbour folder (`nn --reference`) against the seqfold module:
structure elements with their energies and labels, total free energy and dot-bracket, on
random DNA and RNA of 10-150 nt at several temperatures and on primer-flanked aptamers."""
import math
import random

import pytest
import seqfold

from conftest import run_cli

# SELEX library primers (5' primer, 3' primer) that flank a random region.
PRIMERS = [
    ("ATACCAGCTTATTCAATT", "AGATAGTAAGTGCAATCT"),
    ("GACGAC", "GTCGTC"),
    ("TAGGGAAGAGAAGGACATATGAT", "TTGACTAGTACATGACCACTTGA"),
    ("GCTGTGTGACTCCTGCAA", "GCAGCTGTATCTTGTCTCC"),
]
TEMPERATURES = [37.0, 25.0, 55.0, 4.0]


def random_sequences(seed, count):
    rng = random.Random(seed)
    out = []
    for k in range(count):
        alphabet = "ACGT" if k % 2 == 0 else "ACGU"
        out.append("".join(rng.choice(alphabet) for _ in range(rng.randint(10, 150))))
    return out


def aptamers(seed, count):
    rng = random.Random(seed)
    out = []
    for k in range(count):
        left, right = PRIMERS[k % len(PRIMERS)]
        core = "".join(rng.choice("ACGT") for _ in range(rng.choice([20, 30, 40, 50])))
        out.append(left + core + right)
    return out


def oracle(seq, temp):
    structs = seqfold.fold(seq, temp)
    return {
        "dot_bracket": seqfold.dot_bracket(seq, structs),
        "dg": round(sum(s.e for s in structs), 2),
        "elements": [(s.ij[0][0], s.ij[0][1], s.e, s.desc) for s in structs],
    }


def ours(seqs, temp):
    _, out, _ = run_cli("nn", "-", "--reference", "--elements", "--temp", temp, stdin="\n".join(seqs) + "\n")
    assert len(out) == len(seqs)
    return out


def same_energy(a, b):
    if a is None or b is None or not math.isfinite(b):
        return False
    return abs(a - b) <= 0.01 + 1e-9


def agrees(mine, ref):
    """Full agreement: dot-bracket, total energy and every element with its energy and label."""
    if not math.isfinite(ref["dg"]):
        # No structure (the library reports a -inf element: the open chain, printed at 0) or
        # a non-finite traceback.
        if mine["dg_kcal_mol"] not in (None, 0.0):
            return False
        if ref["dg"] < 0:
            return set(mine["dot_bracket"]) <= {"."}
        return mine["dot_bracket"] == ref["dot_bracket"]
    if mine["dot_bracket"] != ref["dot_bracket"] or not same_energy(mine["dg_kcal_mol"], ref["dg"]):
        return False
    got = [(e["i"], e["j"], e["e"], e["desc"]) for e in mine["elements"]]
    if len(got) != len(ref["elements"]):
        return False
    return all(g[:2] == r[:2] and g[3] == r[3] and abs(g[2] - r[2]) < 1e-9 for g, r in zip(got, ref["elements"]))


def test_random_dna_and_rna_agree_with_seqfold():
    seqs = random_sequences(20240611, 1000)
    by_temp = {}
    for k, s in enumerate(seqs):
        by_temp.setdefault(TEMPERATURES[k % len(TEMPERATURES)], []).append(s)
    total = 0
    failures = []
    for temp, group in by_temp.items():
        for seq, mine in zip(group, ours(group, temp)):
            total += 1
            ref = oracle(seq, temp)
            if not agrees(mine, ref):
                failures.append((temp, seq, mine, ref))
    assert total == 1000
    assert not failures, f"{len(failures)} of {total} differ; first: {failures[:3]}"


def test_primer_flanked_aptamers_agree_exactly():
    seqs = aptamers(77, 80)
    for temp in (37.0, 25.0):
        for seq, mine in zip(seqs, ours(seqs, temp)):
            ref = oracle(seq, temp)
            assert agrees(mine, ref), (temp, seq, mine, ref)


def test_set_choice_and_case_follow_the_library():
    # A T-less DNA-looking sequence folds with the RNA set; lower case folds like upper case.
    for seq in ["GCGCAAAAGCGCGGAAACC", "gcgcaaaagcgcggaaacc", "ggggaaaccccaaaaggggaaacccc"]:
        mine = ours([seq], 37.0)[0]
        assert agrees(mine, oracle(seq, 37.0)), seq


@pytest.mark.parametrize(
    "seq, message",
    [
        ("ACGTUACGTU", "sequence mixes T and U; provide DNA or RNA, not both"),
        ("ACGTNACGTX", "sequence has unfoldable bases: N, X"),
    ],
)
def test_unfoldable_sequences_are_argument_errors(seq, message):
    code, out, err = run_cli("nn", seq, check=False)
    assert code == 2 and out == [{"index": 1, "error": message}]
    with pytest.raises(BaseException):
        seqfold.fold(seq)


def test_no_structure_is_the_open_chain_at_zero():
    _, out, _ = run_cli("nn", "AAAAAAAAAA", "ACCCCT")
    assert out[0]["dot_bracket"] == ".........." and out[0]["dg_kcal_mol"] == 0.0
    assert out[1]["dot_bracket"] == "(....)" and out[1]["dg_kcal_mol"] == 1600.0
    assert seqfold.dot_bracket("ACCCCT", seqfold.fold("ACCCCT")) == "(....)"
