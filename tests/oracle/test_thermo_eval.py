"""`thermo eval` against ViennaRNA's energy evaluation on random sequences and structures."""
import math
import random

import pytest

from conftest import record, run_cli
from thermo_oracle import PAIRS, fold_compound, load, random_sequence

SEED = 20240611


def random_structure(rng, seq, pair_chance):
    """A random nested structure of canonical pairs with hairpins of at least 3."""
    n = len(seq)
    out = ["."] * n
    norm = seq.replace("T", "U")

    def fill(i, j):
        k = i
        while k <= j:
            if rng.random() < pair_chance:
                partners = [l for l in range(k + 4, j + 1) if (norm[k], norm[l]) in PAIRS]
                if partners:
                    l = rng.choice(partners)
                    out[k], out[l] = "(", ")"
                    fill(k + 1, l - 1)
                    k = l + 1
                    continue
            k += 1

    fill(0, n - 1)
    return "".join(out)


def random_conditions(rng):
    temp = rng.choice([0.0, 10.0, 25.0, 37.0, 50.0, 70.0, 95.0, round(rng.uniform(0, 95), 1)])
    salt = rng.choice([1.021, 0.0001, 0.01, 0.15, 1.0, 5.5,
                       round(10 ** rng.uniform(-4, math.log10(5.5)), 4)])
    return temp, salt


def quadruplexes_sharing_a_loop(structure):
    """Whether some loop closed by a pair holds two or more G-quadruplexes."""
    counts = [0]
    k = 0
    while k < len(structure):
        ch = structure[k]
        if ch == "(":
            counts.append(0)
        elif ch == ")":
            if counts.pop() >= 2:
                return True
        elif ch in "+~":
            layers = 0
            while k + layers < len(structure) and structure[k + layers] in "+~":
                layers += 1
            runs = 1
            k += layers
            while runs < 4:  # skip the linkers and the three further runs
                while structure[k] == ".":
                    k += 1
                k += layers
                runs += 1
            counts[-1] += 1
            continue
        k += 1
    return False


def cli_eval(seq, structure, params, temp, salt, gquad):
    args = ["thermo", "eval", seq, structure, "--params", params, "--temp", temp, "--salt", salt]
    if gquad:
        args.append("--gquad")
    return run_cli(*args)[1][0]["energy"]


def cases():
    rng = random.Random(SEED)
    out = []
    for k in range(40):
        dna = k % 2 == 0
        gquad = k % 4 >= 2
        temp, salt = random_conditions(rng)
        n = rng.choice([10, 20, 35, 60, 90, 140, 200])
        seq = random_sequence(rng, n, dna, g_rich=gquad and rng.random() < 0.7)
        out.append(("dna" if dna else "rna", temp, salt, gquad, seq, rng.random()))
    return out


@pytest.mark.parametrize("params,temp,salt,gquad,seq,draw", cases())
def test_eval_matches_viennarna(params, temp, salt, gquad, seq, draw):
    rng = random.Random(draw)
    key = load(params)
    fc = fold_compound(seq, temp, salt, gquad)
    mfe_structure, mfe_energy = fc.mfe()
    structures = [mfe_structure]
    structures += [random_structure(rng, seq, chance) for chance in (0.15, 0.35, 0.6)]
    for structure in structures:
        expected = round(fc.eval_structure(structure), 2)
        if quadruplexes_sharing_a_loop(structure):
            # RNAlib's evaluation miscounts the unpaired nucleotides of a loop holding
            # several quadruplexes (its own folding does not); the fold's energy is the truth
            assert structure == mfe_structure
            expected = round(mfe_energy, 2)
        got = cli_eval(seq, structure, key, temp, salt, gquad)
        assert got == pytest.approx(expected, abs=0.005), (params, temp, salt, gquad, seq, structure)


def test_eval_large_loops_and_gquadruplex_loops():
    """Loops beyond the tabulated 30 nucleotides, and quadruplexes in every loop context."""
    key = load("rna")
    seq = "GGGAAAGGGAAAGGGAAAGGGCCCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAGGGG"
    samples = [
        ("((((" + "." * (len(seq) - 8) + "))))"),                      # hairpin of 56
        ("(((." + "." * 30 + "(((....)))" + "." * (len(seq) - 47) + ")))"),  # big interior
    ]
    for temp, salt in ((37.0, 1.021), (20.0, 0.05)):
        fc = fold_compound(seq, temp, salt, True)
        for structure in samples:
            assert len(structure) == len(seq)
            expected = round(fc.eval_structure(structure), 2)
            assert cli_eval(seq, structure, key, temp, salt, True) == pytest.approx(expected, abs=0.005)
    g4_cases = [
        # exterior, interior-like (pair enclosing a quadruplex) and multibranch-like loops
        ("GGGAGGGAGGGAGGG", "+++.+++.+++.++~"),
        ("CCCAAGGAGGAGGAGGAAAGGG", "(((..++.++.++.+~...)))"),
        ("GCGCAGGAGGAGGAGGAGCAAAGCAAAGCGCA", "((((.++.++.++.+~.((...))...))))."),
    ]
    for seq, structure in g4_cases:
        for gquad in (True, False):  # without G-quadruplexes in the model the marks are unpaired
            fc = fold_compound(seq, 37.0, 1.021, gquad)
            expected = round(fc.eval_structure(structure), 2)
            assert cli_eval(seq, structure, key, 37.0, 1.021, gquad) == pytest.approx(expected, abs=0.005)


def test_eval_rejects_malformed_structures():
    code, out, err = run_cli("thermo", "eval", "GGGAAACCC", "(((...))", check=False)
    assert code == 2 and out == [] and "differs from sequence length" in err
    code, out, err = run_cli("thermo", "eval", "GGGAAACCC", "((((..)))", check=False)
    assert code == 2 and "unbalanced" in err
    code, out, err = run_cli("thermo", "eval", "GGNAAACCC", "(((...)))", check=False)
    assert code == 2 and "invalid nucleotide 'N' at position 3" in err


def test_loop_with_two_quadruplexes_evaluates_like_its_fold():
    """RNAlib 2.7.2 folds this sequence to -198.44 kcal/mol but evaluates the same structure to
    -222.62: with a non-zero per-nucleotide multibranch term (here the salt-corrected one) its
    evaluation miscounts the unpaired nucleotides of a loop holding two quadruplexes. The
    library's evaluation agrees with the fold."""
    seq = ("GGGACGGAUUAGCCUGACUGCGGGCAGGGGAGGUGGCCGGCGGGGCUGGGGCAGGUUGGGACGCGGCCUAGAUGCGGGUG"
           "CGGAGGGGGGCAUGCCGGGAGUGUCCAUGGCAGGGGGUGAGGCCCUUGCAGGGGGGUUCGGGUGCGUCGAACUGGAGCAUAU"
           "CGCGUCACGGGUGGGGCGGUAGUAGGGGGCGGUGGGGUGUGGUGGUCGUCUGGGUAGAGGGAGCACCGGAGGUUGUGAGUCC"
           "GGGUGUGGAGGAGGUUGACGGAUGUGUCGUGGAGUGCGUAACAGGUAAACGGGAUC")
    key = load("rna")
    structure, energy = fold_compound(seq, 10.0, 0.01, True).mfe()
    assert quadruplexes_sharing_a_loop(structure)
    assert cli_eval(seq, structure, key, 10.0, 0.01, True) == pytest.approx(round(energy, 2), abs=0.005)
    folded = run_cli("thermo", "mfe", seq, "--params", key, "--temp", 10.0, "--salt", 0.01, "--gquad")[1][0]
    assert record(folded) == {"structure": structure, "energy": round(energy, 2)}


def test_tabulated_hairpins():
    """Every tri-, tetra- and hexaloop of the RNA set, closed by a short helix."""
    key = load("rna")
    loops = ["CAACG", "GUUAC", "CAACGG", "CCAAGG", "CCACGG", "CCCAGG", "CCGAGG", "CCGCGG",
             "CCUAGG", "CCUCGG", "CUAAGG", "CUACGG", "CUCAGG", "CUCCGG", "CUGCGG", "CUUAGG",
             "CUUCGG", "CUUUGG", "ACAGUACU", "ACAGUGAU", "ACAGUGCU", "ACAGUGUU"]
    rng = random.Random(SEED + 5)
    for loop in loops:
        seq = "GAG" + loop + "CUC"
        structure = "(((" + "(" + "." * (len(loop) - 2) + ")" + ")))"
        temp, salt = random_conditions(rng)
        expected = round(fold_compound(seq, temp, salt, False).eval_structure(structure), 2)
        assert cli_eval(seq, structure, key, temp, salt, False) == pytest.approx(expected, abs=0.005), loop
