"""The fast nearest-neighbour DP (`nn --fast`): its fixed cases, forbidden pairs, and how
close it comes to the seqfold model on DNA aptamers. The two differ by design in multibranch
loops (dangling ends per decomposed branch instead of over the whole loop), so near-ties of
multi-stem structures may fold differently."""
import random

import seqfold

from conftest import record, run_cli

PRIMERS = [
    ("ATACCAGCTTATTCAATT", "AGATAGTAAGTGCAATCT"),
    ("GACGAC", "GTCGTC"),
    ("TAGGGAAGAGAAGGACATATGAT", "TTGACTAGTACATGACCACTTGA"),
    ("GCTGTGTGACTCCTGCAA", "GCAGCTGTATCTTGTCTCC"),
]


def dna_aptamers(seed, count):
    rng = random.Random(seed)
    out = []
    for k in range(count):
        left, right = PRIMERS[k % len(PRIMERS)]
        out.append(left + "".join(rng.choice("ACGT") for _ in range(rng.choice([20, 30, 40]))) + right)
    return out


def pairs(db):
    stack, out = [], set()
    for k, c in enumerate(db):
        if c == "(":
            stack.append(k)
        elif c == ")":
            out.add((stack.pop(), k))
    return out


def test_fixed_cases():
    _, out, _ = run_cli("nn", "ACCCCT", "ACGT", "AAAAAAAA", "--fast")
    assert record(out[0]) == {"dot_bracket": "(....)", "dg_kcal_mol": 1600.0, "backend_used": "native",
                              "nucleic_type": "dna"}
    assert record(out[1]) == {"dot_bracket": "....", "dg_kcal_mol": 0.0, "backend_used": "trivial",
                              "nucleic_type": "dna"}
    assert record(out[2]) == {"dot_bracket": "........", "dg_kcal_mol": 0.0, "backend_used": "native",
                              "nucleic_type": "dna"}
    code, out, _ = run_cli("nn", "ACGTN", "--fast", check=False)
    assert code == 2 and "unfoldable" in out[0]["error"]


def test_forbidden_pairs_leave_every_structure():
    seq = dna_aptamers(5, 1)[0]
    _, (free,), _ = run_cli("nn", seq, "--fast")
    mfe_pairs = sorted(pairs(free["dot_bracket"]))
    assert mfe_pairs
    # --forbid takes 1-based positions
    forbid = [a for p in mfe_pairs[:3] for a in ("--forbid", f"{p[0] + 1},{p[1] + 1}")]
    _, (refold,), _ = run_cli("nn", seq, "--fast", *forbid)
    assert not pairs(refold["dot_bracket"]) & set(mfe_pairs[:3])
    assert refold["dg_kcal_mol"] >= free["dg_kcal_mol"]
    # The reference folder honours the same forbidden pairs.
    _, (ref,), _ = run_cli("nn", seq, "--reference", *forbid)
    assert not pairs(ref["dot_bracket"]) & set(mfe_pairs[:3])


def test_fast_dp_tracks_the_reference_model_on_dna_aptamers():
    seqs = dna_aptamers(20240612, 200)
    _, out, _ = run_cli("nn", "-", "--fast", stdin="\n".join(seqs) + "\n")
    same, deltas = 0, []
    for seq, fast in zip(seqs, out):
        structs = seqfold.fold(seq)
        ref_db = seqfold.dot_bracket(seq, structs)
        ref_dg = round(sum(s.e for s in structs), 2)
        same += fast["dot_bracket"] == ref_db
        if abs(ref_dg) < 50 and abs(fast["dg_kcal_mol"]) < 50:
            deltas.append(abs(fast["dg_kcal_mol"] - ref_dg))
    agreement = same / len(seqs)
    mean_ddg = sum(deltas) / len(deltas)
    print(f"fast vs reference on {len(seqs)} DNA aptamers: topology {agreement:.1%}, mean |ddG| {mean_ddg:.2f}")
    # Expected near four in five identical structures and a few tenths of a kcal/mol.
    assert agreement >= 0.65
    assert mean_ddg <= 0.6
