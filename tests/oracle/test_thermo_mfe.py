"""`thermo mfe` against ViennaRNA's minimum free energy folding.

Energies must agree on every sequence; structures on at least 99.5 %, and any structure
that differs must be one of exactly the same energy (a tie broken differently).
"""
import math
import random

import pytest
import RNA

from conftest import record, run_cli
from thermo_oracle import load, model, random_sequence

SEED = 7121
PRIMER_5 = "GACGACGCAGTCAGTCAG"
PRIMER_3 = "CTGACTGACTGCGTCGTC"


def g4_aptamer(rng, dna):
    """A G-rich core of four G runs with short loops, as in quadruplex-forming aptamers."""
    layers = rng.choice([2, 3, 4])
    loops = [random_sequence(rng, rng.randint(1, 4), dna) for _ in range(3)]
    return "G" * layers + ("G" * layers).join(loops) + "G" * layers


def conditions(rng):
    temp = rng.choice([0.0, 15.0, 25.0, 37.0, 55.0, 72.0, 95.0, round(rng.uniform(0, 95), 1)])
    salt = rng.choice([1.021, 0.0001, 0.001, 0.05, 0.15, 1.0, 2.5, 5.5,
                       round(10 ** rng.uniform(-4, math.log10(5.5)), 4)])
    return temp, salt


def groups():
    """Batches of sequences folded under one condition (one CLI call per batch)."""
    rng = random.Random(SEED)
    out = []
    for k in range(36):
        dna = k % 2 == 0
        gquad = k % 3 == 0 or k % 5 == 0
        temp, salt = conditions(rng)
        seqs = []
        for _ in range(8):
            kind = rng.random()
            if kind < 0.55:
                seqs.append(random_sequence(rng, rng.choice([8, 12, 20, 35, 60, 100, 150]), dna))
            elif kind < 0.75:
                seqs.append(random_sequence(rng, rng.choice([20, 40, 80, 200, 300]), dna, g_rich=True))
            else:
                middle = g4_aptamer(rng, dna) if rng.random() < 0.5 else random_sequence(rng, 40, dna)
                p5, p3 = PRIMER_5, PRIMER_3
                if not dna:
                    p5, p3 = p5.replace("T", "U"), p3.replace("T", "U")
                seqs.append(p5 + middle + p3)
        if gquad:
            seqs = [s for s in seqs if len(s) >= 11]  # RNAlib 2.7 may hang below 11 nt with G4s
        out.append(("dna" if dna else "rna", temp, salt, gquad, seqs))
    return out


def fold_group(params, temp, salt, gquad, seqs):
    key = load(params)
    args = ["thermo", "mfe", "-", "--params", key, "--temp", temp, "--salt", salt]
    if gquad:
        args.append("--gquad")
    _, ours, _ = run_cli(*args, stdin="\n".join(seqs) + "\n")
    md = model(temp, salt, gquad)
    results = []
    for seq, got in zip(seqs, ours):
        fc = RNA.fold_compound(seq, md)
        structure, energy = fc.mfe()
        results.append((seq, got, structure, round(energy, 2), fc))
    return results


def test_mfe_matches_viennarna():
    total = identical = 0
    for params, temp, salt, gquad, seqs in groups():
        for seq, got, structure, energy, fc in fold_group(params, temp, salt, gquad, seqs):
            context = (params, temp, salt, gquad, seq)
            assert got["energy"] == pytest.approx(energy, abs=0.005), context
            total += 1
            if got["structure"] == structure:
                identical += 1
            else:
                # only a tie broken differently is acceptable
                assert round(fc.eval_structure(got["structure"]), 2) == pytest.approx(energy, abs=0.005), context
    assert total >= 250
    assert identical / total >= 0.995, (identical, total)


def test_mfe_of_a_long_sequence_and_of_every_short_length():
    rng = random.Random(SEED + 1)
    seqs = [random_sequence(rng, 700, False)] + [random_sequence(rng, n, False) for n in range(1, 10)]
    for seq, got, structure, energy, _ in fold_group("rna", 37.0, 1.021, False, seqs):
        assert got["structure"] == structure
        assert got["energy"] == pytest.approx(energy, abs=0.005)


def test_short_sequences_with_gquadruplexes_return_at_once():
    # RNAlib 2.7.1 hangs on these; the library answers with the open chain
    code, out, _ = run_cli("thermo", "mfe", "G", "GGGG", "GGGAGGGAG", "--gquad", "--params", "dna_mathews2004")
    assert code == 0
    assert [record(o) for o in out] == [{"structure": ".", "energy": 0.0}, {"structure": "....", "energy": 0.0},
                   {"structure": ".........", "energy": 0.0}]


def test_parameter_files_load_at_run_time(tmp_path):
    from conftest import DATA
    import os
    path = os.path.join(DATA, "params", "dna_mathews2004.par")
    rng = random.Random(SEED + 2)
    seqs = [random_sequence(rng, n, True) for n in (25, 60, 120)]
    _, from_file, _ = run_cli("thermo", "mfe", *seqs, "--params", path, "--temp", 42.0)
    _, builtin, _ = run_cli("thermo", "mfe", *seqs, "--params", "dna_mathews2004", "--temp", 42.0)
    assert from_file == builtin
    RNA.params_load(path)
    md = model(42.0, 1.021, False)
    for seq, got in zip(seqs, from_file):
        structure, energy = RNA.fold_compound(seq, md).mfe()
        assert record(got) == {"structure": structure, "energy": round(energy, 2)}
    # a misprinted figure is an input error, not a silently wrong set
    bad = tmp_path / "misprint.par"
    bad.write_text("## RNAfold parameter file v2.0\n\n# stack\n  -240 -1i40\n")
    code, out, err = run_cli("thermo", "mfe", "GGGAAACCC", "--params", str(bad), check=False)
    assert code == 2 and out == [] and "line 4: cannot read '-1i40' as an energy" in err
    code, out, err = run_cli("thermo", "mfe", "GGGAAACCC", "--params", "/no/such/file.par", check=False)
    assert code == 2 and "cannot read the parameter file" in err
