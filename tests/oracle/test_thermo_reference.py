"""`thermo mfe` / `thermo eval` against the fixed RNAlib 2.7.1 outputs in data/reference.

A handful of records changed between RNAlib 2.7.1 and 2.7.2 (the primary oracle); where the
library differs from a 2.7.1 record it must agree with 2.7.2 instead.
"""
import pytest
import RNA

from conftest import reference_cases, run_cli
from thermo_oracle import FORCE


def options(case):
    key = "dna_mathews2004" if case["params"] == "dna" else "rna_turner2004"
    args = ["--params", key, "--temp", case["temp"], "--salt", case["salt"]]
    if case["gquad"]:
        args.append("--gquad")
    extra = case["extra"]
    mode = case["mode"]
    if mode == "hcx":
        args += ["--constraint", extra]
    elif mode == "hcbp":
        for pair in extra.split(";"):
            args += ["--force", pair]
    elif mode == "scup":
        args += [f"--unpaired={item}" for item in extra.split(";")]
    elif mode == "mgcb":
        args.append(f"--loop-bonus={extra}")
    return args


def current_oracle(case):
    """The 2.7.2 answer for a record."""
    (RNA.params_load_DNA_Mathews2004 if case["params"] == "dna" else RNA.params_load_RNA_Turner2004)()
    md = RNA.md()
    md.temperature = case["temp"]
    md.salt = case["salt"]
    md.gquad = case["gquad"]
    fc = RNA.fold_compound(case["seq"], md)
    if case["mode"] == "eval":
        return None, round(fc.eval_structure(case["extra"]), 2)
    if case["mode"] == "hcx":
        fc.hc_add_from_db(case["extra"])
    elif case["mode"] == "hcbp":
        for pair in case["extra"].split(";"):
            i, j = map(int, pair.split(","))
            fc.hc_add_bp(i, j, FORCE)
    elif case["mode"] == "scup":
        for item in case["extra"].split(";"):
            i, e = item.split(":")
            fc.sc_add_up(int(i), float(e))
    elif case["mode"] == "mgcb":
        hp, il, ml = map(int, case["extra"].split(","))
        table = {RNA.DECOMP_PAIR_HP: hp, RNA.DECOMP_PAIR_IL: il, RNA.DECOMP_PAIR_ML: ml}
        fc.sc_add_f(lambda i, j, k, l, d, data=None: table.get(d, 0))
    structure, energy = fc.mfe()
    return structure, round(energy, 2)


@pytest.mark.parametrize("name", ["thermo_mfe", "thermo_eval", "thermo_constraints"])
def test_reference_outputs(name):
    changed_since_271 = 0
    cases = reference_cases(name)
    for case in cases:
        if case["mode"] == "eval":
            got = run_cli("thermo", "eval", case["seq"], case["extra"], *options(case))[1][0]
            got_structure = None
        else:
            got = run_cli("thermo", "mfe", case["seq"], *options(case))[1][0]
            got_structure = got["structure"]
        expected_structure = case.get("structure") if case["mode"] != "eval" else None
        if got["energy"] == pytest.approx(case["energy"], abs=0.005):
            if expected_structure and case["energy"] < 10000:
                assert got_structure == expected_structure, case
            continue
        structure, energy = current_oracle(case)
        assert got["energy"] == pytest.approx(energy, abs=0.005), case
        if structure is not None:
            assert got_structure == structure, case
        changed_since_271 += 1
    assert changed_since_271 <= len(cases) // 10
