"""`thermo subopt` against ViennaRNA's suboptimal enumeration (Wuchty, unique multibranch
decomposition): the same structures with the same energies, sorted by energy and then by
structure text.

RNAlib's enumeration corrupts memory as soon as a G-quadruplex lies in the band, so with
G-quadruplexes on it runs in a child process, and only where the library finds no quadruplex
in the band. Its generic soft-constraint callback crashes the enumeration outright; the
library's enumeration with a callback is checked against its own evaluation here and against
exhaustive enumeration in the unit tests.
"""
import json
import random
import subprocess
import sys

import pytest
import RNA

from conftest import reference_cases, run_cli
from thermo_oracle import FORCE, PAIRS, random_sequence

SEED = 5531

# Runs RNAlib's enumeration for one JSON-described case and prints [[structure, energy]...].
CHILD = r"""
import json, sys, RNA
c = json.loads(sys.argv[1])
if c["params"] == "dna":
    RNA.params_load_DNA_Mathews2004()
else:
    RNA.params_load_RNA_Turner2004()
md = RNA.md(); md.temperature = c["temp"]; md.salt = c["salt"]; md.gquad = int(c["gquad"])
fc = RNA.fold_compound(c["seq"], md)
if c.get("db"):
    fc.hc_add_from_db(c["db"])
for i, j in c.get("pairs", []):
    fc.hc_add_bp(i, j, RNA.CONSTRAINT_CONTEXT_ALL_LOOPS | RNA.CONSTRAINT_CONTEXT_ENFORCE)
for i, e in c.get("unpaired", []):
    fc.sc_add_up(i, e)
print(json.dumps([[s.structure, round(s.energy, 2)] for s in fc.subopt(c["delta"], 1)]))
"""


def key_of(params):
    return "dna_mathews2004" if params == "dna" else "rna_turner2004"


def viennarna(case):
    """RNAlib's band in a child process; None when it crashes."""
    proc = subprocess.run([sys.executable, "-c", CHILD, json.dumps(case)], capture_output=True,
                          text=True, timeout=120)
    if proc.returncode != 0:
        return None
    return json.loads(proc.stdout)


def ours(case, delta_kcal):
    args = ["thermo", "subopt", case["seq"], "--delta", delta_kcal, "--params", key_of(case["params"]),
            "--temp", case["temp"], "--salt", case["salt"]]
    if case["gquad"]:
        args.append("--gquad")
    if case.get("db"):
        args += ["--constraint", case["db"]]
    for i, j in case.get("pairs", []):
        args += ["--force", f"{i},{j}"]
    for i, e in case.get("unpaired", []):
        args.append(f"--unpaired={i}:{e}")
    return run_cli(*args)[1][0]


def in_process(case):
    """RNAlib's band in this process (no G-quadruplexes)."""
    assert not case["gquad"]
    if case["params"] == "dna":
        RNA.params_load_DNA_Mathews2004()
    else:
        RNA.params_load_RNA_Turner2004()
    md = RNA.md()
    md.temperature = case["temp"]
    md.salt = case["salt"]
    fc = RNA.fold_compound(case["seq"], md)
    if case.get("db"):
        fc.hc_add_from_db(case["db"])
    for i, j in case.get("pairs", []):
        fc.hc_add_bp(i, j, FORCE)
    for i, e in case.get("unpaired", []):
        fc.sc_add_up(i, e)
    return [[s.structure, round(s.energy, 2)] for s in fc.subopt(case["delta"], 1)]


def expected(case):
    return viennarna(case) if case["gquad"] else in_process(case)


def test_fixed_reference_outputs():
    """The fixed RNAlib 2.7.1 bands; where the module (2.7.2) disagrees with the file, the
    module decides."""
    disagreements = 0
    for ref in reference_cases("thermo_subopt"):
        case = {"params": ref["params"], "temp": ref["temp"], "salt": ref["salt"], "gquad": ref["gquad"],
                "seq": ref["seq"], "delta": int(round(float(ref["extra"]) * 100))}
        got = ours(case, ref["extra"])
        want = [[s, round(e, 2)] for s, e in ref["subopt"]]
        if got != want:
            disagreements += 1
            assert got == expected(case), case
    assert disagreements <= 2


def random_case(rng, k, gquad):
    dna = k % 2 == 0
    return {"params": "dna" if dna else "rna",
            "temp": rng.choice([0.0, 20.0, 37.0, 55.0, 80.0, round(rng.uniform(0, 95), 1)]),
            "salt": rng.choice([1.021, 0.0001, 0.01, 0.15, 1.0, 5.5, round(10 ** rng.uniform(-4, 0.74), 4)]),
            "gquad": gquad,
            "seq": random_sequence(rng, rng.randint(10, 60), dna, g_rich=gquad)}


def band(rng):
    return rng.choice([0.5, 1.0, 1.5, 2.0, 2.5, 3.0])


def test_random_sequences_match_viennarna():
    rng = random.Random(SEED)
    structures = 0
    for k in range(60):
        case = random_case(rng, k, False)
        delta = band(rng)
        case["delta"] = int(round(delta * 100))
        got = ours(case, delta)
        assert got == in_process(case), case
        structures += len(got)
    assert structures > 1000


def test_random_sequences_with_gquadruplexes_match_viennarna():
    rng = random.Random(SEED + 1)
    compared = 0
    for k in range(24):
        case = random_case(rng, k, True)
        delta = band(rng)
        case["delta"] = int(round(delta * 100))
        got = ours(case, delta)
        if any("+" in s for s, _ in got):
            continue  # RNAlib would corrupt its memory; see the unit tests
        assert got == viennarna(case), case
        compared += 1
    assert compared >= 12


@pytest.mark.parametrize("k", range(10))
def test_constraints_match_viennarna(k):
    rng = random.Random(SEED + 100 + k)
    case = random_case(rng, k, False)
    seq = case["seq"].replace("T", "U")
    n = len(seq)
    kind = k % 3
    if kind == 0:
        case["db"] = "".join("x" if rng.random() < 0.2 else "." for _ in seq)
    elif kind == 1:
        candidates = [(i, j) for i in range(1, n + 1) for j in range(i + 4, n + 1)
                      if (seq[i - 1], seq[j - 1]) in PAIRS]
        case["pairs"] = rng.sample(candidates, min(len(candidates), rng.choice([1, 2])))
    else:
        case["unpaired"] = [(i, rng.choice([-1.0, -0.4, 0.3, 1.2])) for i in rng.sample(range(1, n + 1), 4)]
    delta = band(rng)
    case["delta"] = int(round(delta * 100))
    assert ours(case, delta) == in_process(case), case


def test_loop_callback_energies_are_the_evaluated_energies():
    rng = random.Random(SEED + 200)
    for k in range(6):
        case = random_case(rng, k, k % 3 == 0)
        bonus = rng.choice(["-10,-5,-14", "25,10,40", "-60,0,-90"])
        args = ["thermo", "subopt", case["seq"], "--delta", 2.0, "--params", key_of(case["params"]),
                "--temp", case["temp"], "--salt", case["salt"], f"--loop-bonus={bonus}"]
        if case["gquad"]:
            args.append("--gquad")
        got = run_cli(*args)[1][0]
        mfe = run_cli("thermo", "mfe", *args[2:3], *args[5:])[1][0]
        assert got[0][1] == mfe["energy"]
        assert [e for _, e in got] == sorted(e for _, e in got)
        assert len({s for s, _ in got}) == len(got)
        for structure, energy in got[:40]:
            evaluated = run_cli("thermo", "eval", case["seq"], structure, *args[5:])[1][0]["energy"]
            assert evaluated == energy, (case, structure)
            assert energy <= mfe["energy"] + 2.0 + 1e-9


def test_band_edges_and_errors():
    # a zero band holds exactly the structures at the minimum free energy
    _, out, _ = run_cli("thermo", "subopt", "CCGGCACAGGCAA", "--delta", 0)
    assert out == [[["((......))...", -0.6], ["...((....))..", -0.6]]]
    _, out, _ = run_cli("thermo", "subopt", "ACGU", "--delta", 5)
    assert out == [[["....", 0.0]]]
    code, _, err = run_cli("thermo", "subopt", "GGGAAAUCCC", "--delta", -1, check=False)
    assert code == 2 and "--delta" in err
    # forced pairs that cannot coexist leave an empty band
    _, out, _ = run_cli("thermo", "subopt", "GGGGCUAAGGGGU", "--delta", 3, "--force", "1,11", "--force", "7,13")
    assert out == [[]]
