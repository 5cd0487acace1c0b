"""`thermo pf` against ViennaRNA's partition function.

Ensemble energies must agree to 1e-4 kcal/mol and every pair probability to 1e-6 (the CLI
lists probabilities of at least 1e-5 with eight decimals), the minimum free energy fold and
its frequency in the ensemble as well; the pairing-propensity strings on at least 99 % of the
sequences (they threshold single-precision sums, so a probability on a threshold may tip).
"""
import math
import random

import pytest
import RNA

from conftest import record, reference_cases, run_cli
from thermo_oracle import FORCE, PAIRS, fold_compound, load, random_sequence

SEED = 9127
GAS_CONSTANT = 1.98717  # cal/(mol K), as ViennaRNA's Boltzmann factors use it


def oracle(seq, params, temp, salt, gquad, apply=None):
    """ViennaRNA's fold, ensemble and probabilities, scaled from its MFE as RNAfold -p does."""
    load(params)
    fc = fold_compound(seq, temp, salt, gquad)
    if apply:
        apply(fc)
    structure, mfe = fc.mfe()
    fc.exp_params_rescale(mfe)
    propensity, ensemble = fc.pf()
    return {"fc": fc, "mfe_structure": structure, "mfe_energy": round(mfe, 2),
            "propensity": propensity, "ensemble_energy": ensemble, "plist": fc.plist_from_probs(1e-5),
            "frequency_of_mfe": fc.pr_energy(mfe)}


def entries(pairs):
    """(i, j) -> sorted probabilities; a tetrad contact may share its cell with a pair or span."""
    out = {}
    for i, j, p in pairs:
        out.setdefault((i, j), []).append(p)
    return {k: sorted(v) for k, v in out.items()}


def compare(got, want, context):
    """Asserts agreement; returns whether the propensity strings are identical."""
    assert got["mfe_energy"] == pytest.approx(want["mfe_energy"], abs=0.005), context
    if got["mfe_structure"] != want["mfe_structure"]:  # a tie broken differently
        assert round(want["fc"].eval_structure(got["mfe_structure"]), 2) == pytest.approx(
            want["mfe_energy"], abs=0.005), context
    assert got["ensemble_energy"] == pytest.approx(want["ensemble_energy"], abs=1e-4), context
    assert got["frequency_of_mfe"] == pytest.approx(want["frequency_of_mfe"], rel=1e-4, abs=2e-8), context
    ours = entries(got["bpp"])
    theirs = entries((e.i, e.j, e.p) for e in want["plist"])
    for cell in set(ours) | set(theirs):
        a, b = ours.get(cell, []), theirs.get(cell, [])
        if len(a) != len(b):  # only an entry on the 1e-5 cutoff may be listed on one side
            assert all(p < 1.1e-5 for p in a + b if (p not in a) or (p not in b)), (context, cell, a, b)
            continue
        for p, q in zip(a, b):
            assert abs(p - q) <= 1e-6 + 1e-8, (context, cell, a, b)
    return got["propensity"] == want["propensity"]


def run_group(params, temp, salt, gquad, seqs, extra=()):
    key = load(params)
    # Six decimals: the ensemble energy is compared to 1e-4 (two are printed by default).
    args = ["thermo", "pf", "-", "--params", key, "--temp", temp, "--salt", salt,
            "--precision", "6", *extra]
    if gquad:
        args.append("--gquad")
    return run_cli(*args, stdin="\n".join(seqs) + "\n")[1]


def test_fixed_reference_outputs():
    """The fixed RNAlib outputs, all re-run on the module (the RNA ones were made with RNAlib
    2.7.1, whose RNA figures differ from the module's in places), the DNA ones compared with
    the file as well."""
    same = total = 0
    for case in reference_cases("thermo_pf"):
        got = run_group(case["params"], case["temp"], case["salt"], case["gquad"], [case["seq"]])[0]
        want = oracle(case["seq"], case["params"], case["temp"], case["salt"], case["gquad"])
        same += compare(got, want, case["seq"])
        total += 1
        if case["params"] == "dna":
            assert got["ensemble_energy"] == pytest.approx(case["ensemble_energy"], abs=1e-4)
            assert got["propensity"] == case["propensity"]
            assert got["mfe_energy"] == pytest.approx(case["mfe_energy"], abs=0.005)
            assert [(i, j) for i, j, _ in got["bpp"]] == [(i, j) for i, j, _ in case["bpp"]]
            assert [p for _, _, p in got["bpp"]] == pytest.approx([p for _, _, p in case["bpp"]], abs=1.1e-6)
    assert same / total >= 0.99


def conditions(rng, k):
    dna = k % 2 == 0
    gquad = k % 3 == 0
    temp = rng.choice([0.0, 20.0, 37.0, 55.0, 72.0, 95.0, round(rng.uniform(0, 95), 1)])
    salt = rng.choice([1.021, 0.0001, 0.01, 0.15, 1.0, 5.5, round(10 ** rng.uniform(-4, 0.74), 4)])
    return ("dna" if dna else "rna"), temp, salt, gquad


def test_random_sequences_match_viennarna():
    rng = random.Random(SEED)
    same = total = 0
    for k in range(24):
        params, temp, salt, gquad = conditions(rng, k)
        lengths = [rng.choice([10, 14, 25, 40, 70, 120]) for _ in range(4)] + [rng.choice([200, 300])]
        seqs = [random_sequence(rng, n, params == "dna", g_rich=gquad and rng.random() < 0.6)
                for n in lengths]
        for seq, got in zip(seqs, run_group(params, temp, salt, gquad, seqs)):
            same += compare(got, oracle(seq, params, temp, salt, gquad), (params, temp, salt, gquad, seq))
            total += 1
    assert total == 120
    assert same / total >= 0.99, (same, total)


def constrained_case(rng, k):
    params, temp, salt, gquad = conditions(rng, k)
    seq = random_sequence(rng, rng.choice([20, 45, 80, 140]), params == "dna", g_rich=gquad)
    return params, temp, salt, gquad, seq


@pytest.mark.parametrize("k", range(8))
def test_hard_constraints(k):
    """Positions kept unpaired and forced pairs, without G-quadruplexes: with them RNAlib's
    probabilities ignore hard constraints (pairs at 'x' positions, forced pairs above 1) although
    its ensemble energy obeys them."""
    rng = random.Random(SEED + 100 + k)
    params, temp, salt, _, seq = constrained_case(rng, k)
    gquad = False
    n = len(seq)
    db = "".join("x" if rng.random() < 0.15 else "." for _ in seq)
    norm = seq.replace("T", "U")
    candidates = [(i, j) for i in range(1, n + 1) for j in range(i + 4, n + 1)
                  if (norm[i - 1], norm[j - 1]) in PAIRS and db[i - 1] == db[j - 1] == "."]
    pairs = rng.sample(candidates, min(len(candidates), rng.choice([0, 1, 2])))
    extra = ["--constraint", db] + [a for i, j in pairs for a in ("--force", f"{i},{j}")]

    def apply(fc):
        fc.hc_add_from_db(db)
        for i, j in pairs:
            fc.hc_add_bp(i, j, FORCE)

    want = oracle(seq, params, temp, salt, gquad, apply)
    if want["mfe_energy"] >= 10000:
        pytest.skip("the drawn pairs cannot coexist")
    got = run_group(params, temp, salt, gquad, [seq], extra)[0]
    compare(got, want, (params, temp, salt, seq, db, pairs))
    for i, j in pairs:  # enforced pairs form in every structure
        assert [p for a, b, p in got["bpp"] if (a, b) == (i, j)] == [pytest.approx(1.0, abs=1e-6)]
    for i in range(n):
        if db[i] == "x":
            assert all(i + 1 not in (a, b) for a, b, _ in got["bpp"])


def test_hard_constraints_hold_beside_quadruplexes():
    """With G-quadruplexes the library keeps 'x' positions out of pairs (they may still lie in a
    quadruplex, which no hard constraint restricts), and its ensemble energy equals RNAlib's."""
    rng = random.Random(SEED + 150)
    for _ in range(4):
        seq = random_sequence(rng, rng.choice([40, 80]), False, g_rich=True)
        db = "".join("x" if rng.random() < 0.2 else "." for _ in seq)
        got = run_group("rna", 37.0, 1.021, True, [seq], ["--constraint", db])[0]
        want = oracle(seq, "rna", 37.0, 1.021, True, lambda fc: fc.hc_add_from_db(db))
        assert got["ensemble_energy"] == pytest.approx(want["ensemble_energy"], abs=1e-4)
        quad_cells = {(e.i, e.j) for e in want["plist"] if e.type != 0}
        for i, j, _ in got["bpp"]:
            if (i, j) not in quad_cells:
                assert db[i - 1] == "." and db[j - 1] == ".", (seq, db, i, j)


@pytest.mark.parametrize("k", range(8))
def test_soft_constraints_and_loop_callback(k):
    rng = random.Random(SEED + 200 + k)
    params, temp, salt, gquad, seq = constrained_case(rng, k)
    values = [(i, rng.choice([-1.0, -0.4, 0.3, 1.2])) for i in rng.sample(range(1, len(seq) + 1), 5)]
    hp, il, ml = rng.choice([(-10, -5, -14), (25, 10, 40), (-60, 0, -90)])
    kT = (temp + 273.15) * GAS_CONSTANT
    table = {RNA.DECOMP_PAIR_HP: hp, RNA.DECOMP_PAIR_IL: il, RNA.DECOMP_PAIR_ML: ml}

    def apply(fc):
        for i, e in values:
            fc.sc_add_up(i, e)
        fc.sc_add_f(lambda i, j, k_, l, d, data=None: table.get(d, 0))
        fc.sc_add_exp_f(lambda i, j, k_, l, d, data=None: math.exp(-table.get(d, 0) * 10.0 / kT))

    extra = [f"--unpaired={i}:{e}" for i, e in values] + [f"--loop-bonus={hp},{il},{ml}"]
    got = run_group(params, temp, salt, gquad, [seq], extra)[0]
    compare(got, oracle(seq, params, temp, salt, gquad, apply), (params, temp, salt, seq, values, hp))


def test_pairs_that_cannot_coexist_leave_an_empty_ensemble():
    _, out, _ = run_cli("thermo", "pf", "GGGGCUAAGGGGUCCCC", "--force", "1,11", "--force", "7,13")
    assert out[0]["ensemble_energy"] == 100000.0 and out[0]["mfe_energy"] == 100000.0
    assert out[0]["frequency_of_mfe"] == 0.0 and out[0]["bpp"] == []
    assert out[0]["propensity"] == "." * 17


def test_sequences_after_a_constraint_option_stay_sequences():
    _, out, _ = run_cli("thermo", "pf", "--force", "1,11", "GGGGCUAAGGGGUCCCC", "GGGGCUAAGGGGUCCCC")
    assert len(out) == 2 and record(out[0]) == record(out[1]) and [1, 11, 1.0] in out[0]["bpp"]


def test_names_and_errors():
    code, out, _ = run_cli("thermo", "pf", "-", stdin=">first\nGGGAAACCC\n>second\nACGU\n")
    assert code == 0 and [o["name"] for o in out] == ["first", "second"]
    assert out[1] == {"index": 2, "sequence": "ACGU", "name": "second", "mfe_structure": "....", "mfe_energy": 0.0, "propensity": "....",
                      "ensemble_energy": 0.0, "frequency_of_mfe": 1.0, "bpp": []}
    code, out, _ = run_cli("thermo", "pf", "GGGXCCC", check=False)
    assert code == 2 and "invalid nucleotide 'X'" in out[0]["error"]


def test_the_ensemble_energy_prints_two_decimals_unless_asked():
    seq = "GGGAAAUCCCGCGAUUAGCGC"
    _, out, _ = run_cli("thermo", "pf", seq)
    _, fine, _ = run_cli("thermo", "pf", seq, "--precision", "6")
    assert out[0]["ensemble_energy"] == round(fine[0]["ensemble_energy"], 2)
    assert fine[0]["ensemble_energy"] != out[0]["ensemble_energy"]
