"""Hard and soft constraints of `thermo mfe` / `thermo eval` against ViennaRNA."""
import random

import pytest
import RNA

from conftest import record, run_cli
from thermo_oracle import FORCE, PAIRS, fold_compound, load, random_sequence

SEED = 4242


def bonus_callback(hp, il, ml):
    table = {RNA.DECOMP_PAIR_HP: hp, RNA.DECOMP_PAIR_IL: il, RNA.DECOMP_PAIR_ML: ml}

    def cb(i, j, k, l, d, data=None):
        return table.get(d, 0)

    return cb


def scenario(rng, k):
    dna = k % 2 == 0
    gquad = k % 3 == 0
    temp = rng.choice([0.0, 25.0, 37.0, 50.0, 80.0])
    salt = rng.choice([1.021, 0.0005, 0.05, 0.15, 1.5, 5.5])
    n = rng.choice([14, 25, 40, 70, 110, 160])
    seq = random_sequence(rng, n, dna, g_rich=gquad)
    return ("dna" if dna else "rna"), temp, salt, gquad, seq


def mfe_case(params, temp, salt, gquad, seq, cli_extra, apply):
    key = load(params)
    args = ["thermo", "mfe", seq, "--params", key, "--temp", temp, "--salt", salt, *cli_extra]
    if gquad:
        args.append("--gquad")
    got = record(run_cli(*args)[1][0])
    fc = fold_compound(seq, temp, salt, gquad)
    apply(fc)
    structure, energy = fc.mfe()
    return got, structure, round(energy, 2), fc


def check(got, structure, energy, fc, context):
    assert got["energy"] == pytest.approx(energy, abs=0.005), context
    if energy < 10000 and got["structure"] != structure:
        assert round(fc.eval_structure(got["structure"]), 2) == pytest.approx(energy, abs=0.005), context


@pytest.mark.parametrize("k", range(24))
def test_unpaired_positions(k):
    rng = random.Random(SEED + k)
    params, temp, salt, gquad, seq = scenario(rng, k)
    density = rng.choice([0.05, 0.15, 0.3])
    db = "".join("x" if rng.random() < density else "." for _ in seq)
    got, structure, energy, fc = mfe_case(params, temp, salt, gquad, seq, ["--constraint", db],
                                          lambda fc: fc.hc_add_from_db(db))
    check(got, structure, energy, fc, (params, temp, salt, gquad, seq, db))


@pytest.mark.parametrize("k", range(30))
def test_forced_pairs(k):
    rng = random.Random(SEED + 100 + k)
    params, temp, salt, gquad, seq = scenario(rng, k)
    norm = seq.replace("T", "U")
    n = len(seq)
    canonical = [(i, j) for i in range(1, n + 1) for j in range(i + 4, n + 1)
                 if (norm[i - 1], norm[j - 1]) in PAIRS]
    pairs = rng.sample(canonical, min(len(canonical), rng.choice([1, 1, 2, 3])))
    args = [a for i, j in pairs for a in ("--force", f"{i},{j}")]

    def apply(fc):
        for i, j in pairs:
            fc.hc_add_bp(i, j, FORCE)

    got, structure, energy, fc = mfe_case(params, temp, salt, gquad, seq, args, apply)
    check(got, structure, energy, fc, (params, temp, salt, gquad, seq, pairs))
    if energy >= 10000:  # no structure holds all forced pairs
        assert got["energy"] == 100000.0


def test_forced_pairs_that_cannot_coexist_and_rejected_pairs():
    load("rna")
    code, out, _ = run_cli("thermo", "mfe", "GGGGCUAAGGGGU", "--force", "1,11", "--force", "7,13")
    assert code == 0 and out[0]["energy"] == 100000.0
    code, out, err = run_cli("thermo", "mfe", "GGGGCUAAGGGGU", "--force", "3,6", check=False)
    assert code == 2 and "encloses fewer than 3 nucleotides" in out[0]["error"]
    code, out, err = run_cli("thermo", "mfe", "GGGGCUAAGGGGU", "--force", "3,30", check=False)
    assert code == 2 and "out of range" in out[0]["error"]
    # a non-canonical forced pair forms, scored like RNAlib scores it
    got, structure, energy, fc = mfe_case("rna", 37.0, 1.021, False, "AGGGAAACCCA",
                                          ["--force", "1,11"],
                                          lambda fc: fc.hc_add_bp(1, 11, FORCE))
    assert got == {"structure": structure, "energy": energy}


CONFLICTS = [
    # forced pairs sharing an end, crossing each other, or with an end on an "x" position;
    # RNAlib applies them from the 5' end on, each excluding what conflicts with it
    ("rna", 25.0, 2.0, True, "AGGGGGGGGGAGGGCUUGUAGGUAUCGAUGAGGGGCACCGGACGGGGAGGCUUUAUGCGCUGAGGUGGGGGCGGC",
     [(27, 51), (6, 51)], None),
    ("dna", 0.0, 0.001, True, "CGTTGTGTCCAGACCGAAGGGATCGGATTCGCGGGCCGGGGCGCACCGTAGTCGAGTTGGGGGAGGGGGCCAGATAATGGGGGGGCGC",
     [(8, 55), (23, 85), (23, 76)], None),
    ("dna", 0.0, 0.001, True, "CGTTGTGTCCAGACCGAAGGGATCGGATTCGCGGGCCGGGGCGCACCGTAGTCGAGTTGGGGGAGGGGGCCAGATAATGGGGGGGCGC",
     [(23, 85), (23, 76)], None),
    ("rna", 37.0, 1.021, False, "GGGAAACCCAGGGAAACCCAGGGAAACCC", [(12, 28), (2, 18)], "." * 11 + "x" + "." * 17),
]


@pytest.mark.parametrize("params,temp,salt,gquad,seq,pairs,db", CONFLICTS)
def test_conflicting_forced_pairs(params, temp, salt, gquad, seq, pairs, db):
    args = [a for i, j in pairs for a in ("--force", f"{i},{j}")]
    if db:
        args += ["--constraint", db]

    def apply(fc):
        if db:
            fc.hc_add_from_db(db)
        for i, j in pairs:
            fc.hc_add_bp(i, j, FORCE)

    got, structure, energy, fc = mfe_case(params, temp, salt, gquad, seq, args, apply)
    check(got, structure, energy, fc, (seq, pairs))


@pytest.mark.parametrize("k", range(24))
def test_unpaired_soft_constraints(k):
    rng = random.Random(SEED + 200 + k)
    params, temp, salt, gquad, seq = scenario(rng, k)
    picks = rng.sample(range(1, len(seq) + 1), min(len(seq), rng.choice([1, 3, 6])))
    values = [(i, rng.choice([-1.0, -0.5, -0.25, -0.123, 0.3, 1.0])) for i in picks]
    args = [f"--unpaired={i}:{e}" for i, e in values]

    def apply(fc):
        for i, e in values:
            fc.sc_add_up(i, e)

    got, structure, energy, fc = mfe_case(params, temp, salt, gquad, seq, args, apply)
    check(got, structure, energy, fc, (params, temp, salt, gquad, seq, values))


@pytest.mark.parametrize("k", range(20))
def test_loop_bonus_callback(k):
    rng = random.Random(SEED + 300 + k)
    params, temp, salt, _, seq = scenario(rng, k)
    hp, il, ml = rng.choice([(-10, -5, -14), (-16, -8, -24), (-3, -1, -5), (25, 10, 40), (-60, 0, -90)])
    got, structure, energy, fc = mfe_case(params, temp, salt, False, seq,
                                          [f"--loop-bonus={hp},{il},{ml}"],
                                          lambda fc: fc.sc_add_f(bonus_callback(hp, il, ml)))
    check(got, structure, energy, fc, (params, temp, salt, seq, hp, il, ml))


def multibranch_loops(structure):
    pt = RNA.ptable(structure)
    count = 0
    for i in range(1, len(structure) + 1):
        if pt[i] > i:
            branches, p = 0, i + 1
            while p < pt[i]:
                if pt[p] > p:
                    branches, p = branches + 1, pt[p]
                p += 1
            count += branches >= 2
    return count


@pytest.mark.parametrize("k", range(10))
def test_soft_constraints_in_evaluation(k):
    """Unpaired energies and per-loop bonuses apply to evaluation as to folding. RNAlib's
    evaluation leaves out the multibranch bonus that its own folding applies; the library
    applies it in both, so that a fold's energy is the evaluation of its structure."""
    rng = random.Random(SEED + 400 + k)
    params, temp, salt, _, seq = scenario(rng, k)
    key = load(params)
    values = [(i, rng.choice([-1.0, -0.5, 0.25])) for i in rng.sample(range(1, len(seq) + 1), 4)]
    hp, il, ml = -12, -4, -20
    fc = fold_compound(seq, temp, salt, False)
    structure, _ = fc.mfe()
    fc = fold_compound(seq, temp, salt, False)
    for i, e in values:
        fc.sc_add_up(i, e)
    fc.sc_add_f(bonus_callback(hp, il, ml))
    expected = round(fc.eval_structure(structure) + ml * multibranch_loops(structure) / 100, 2)
    args = ["thermo", "eval", seq, structure, "--params", key, "--temp", temp, "--salt", salt,
            f"--loop-bonus={hp},{il},{ml}"] + [f"--unpaired={i}:{e}" for i, e in values]
    assert run_cli(*args)[1][0]["energy"] == pytest.approx(expected, abs=0.005)
    folded = run_cli("thermo", "mfe", seq, "--params", key, "--temp", temp, "--salt", salt,
                     f"--loop-bonus={hp},{il},{ml}", *[f"--unpaired={i}:{e}" for i, e in values])[1][0]
    again = run_cli("thermo", "eval", seq, folded["structure"], "--params", key, "--temp", temp,
                    "--salt", salt, f"--loop-bonus={hp},{il},{ml}",
                    *[f"--unpaired={i}:{e}" for i, e in values])[1][0]
    assert again["energy"] == folded["energy"]
