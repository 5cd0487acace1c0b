"""Numbers a person and a diff can read: energies and deltas rounded to two decimals,
probabilities to eight, never -0.00; --precision N for more, rounding at printing only."""
import json
import random
import re
import subprocess

import pytest

from conftest import CLI, run_cli

TELOMERIC = "AGGGTTAGGGTTAGGGTTAGGG"


def raw_numbers(args):
    """The number texts of the fields named like energies, as printed."""
    proc = subprocess.run([CLI, *args], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def decimals(text):
    return 0 if "." not in text else len(text.split(".")[1])


def energy_texts(stdout, keys=("dg_kcal_mol", "delta_from_mfe_kcal_mol", "gquad_cation_dg_kcal_mol",
                               "max_delta_kcal_mol", "energy", "mfe_energy")):
    pattern = r'"(%s)":(-?[0-9.eE+-]+)' % "|".join(keys)
    return [m.group(2) for m in re.finditer(pattern, stdout)]


def random_dna(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


@pytest.mark.parametrize("command", [
    ["fold", "--engine", "seqfold"], ["fold"], ["fold", "--engine", "viennarna"],
    ["subopt", "--delta", "2"], ["nn"], ["thermo", "mfe"],
])
def test_energies_print_with_at_most_two_decimals_and_never_negative_zero(command):
    rng = random.Random(7)
    seqs = [random_dna(rng, rng.randint(12, 40)) for _ in range(25)] + ["AAAAAAAAAA", TELOMERIC]
    out = raw_numbers([*command, *seqs])
    texts = energy_texts(out)
    assert texts
    for t in texts:
        assert "e" not in t.lower() and decimals(t) <= 2 and t not in ("-0.0", "-0", "-0.00"), t


def test_precision_gives_the_values_as_computed_and_default_is_their_rounding():
    rng = random.Random(11)
    seqs = [random_dna(rng, 30) for _ in range(40)]
    _, full, _ = run_cli("fold", "--engine", "seqfold", "--precision", "17", *seqs)
    _, short, _ = run_cli("fold", "--engine", "seqfold", *seqs)
    for f, s in zip(full, short):
        assert s["dg_kcal_mol"] == round(f["dg_kcal_mol"], 2) + 0.0
    _, three, _ = run_cli("nn", "--precision", "3", *seqs)
    assert all(decimals(json.dumps(o["dg_kcal_mol"])) <= 3 for o in three)


def test_suboptimal_deltas_of_the_minimum_are_zero_not_tiny_noise():
    rng = random.Random(3)
    seqs = [random_dna(rng, 30) for _ in range(20)]
    _, out, _ = run_cli("subopt", "--engine", "seqfold", "--delta", "3", *seqs)
    for o in out:
        assert o["folds"][0]["delta_from_mfe_kcal_mol"] == 0.0


def test_probabilities_print_with_eight_decimals():
    out = raw_numbers(["bpp", "GGGGAAAACCCCAGGGAAACCCA", "--threshold", "0"])
    probs = re.findall(r'"(?:probability|frequency_of_mfe)":([0-9.eE+-]+)', out)
    # Eight decimals at most (the tiniest print in exponent form, still whole units of 1e-8).
    assert probs and all(abs(float(p) * 1e8 - round(float(p) * 1e8)) < 1e-6 for p in probs)
    assert any(decimals(p) > 2 for p in probs)
    full = json.loads(raw_numbers(["bpp", "GGGGAAAACCCCAGGGAAACCCA", "--threshold", "0", "--precision", "17"]))
    short = json.loads(out)
    for a, b in zip(full["pairs"], short["pairs"]):
        assert b["probability"] == pytest.approx(a["probability"], abs=5e-9)
