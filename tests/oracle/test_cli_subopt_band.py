"""A suboptimal band stays inside its own width: every structure lies within max_delta_kcal_mol
of the minimum free energy structure that fold reports, and that structure comes first."""
import random

import pytest

from conftest import run_cli

TELOMERIC = "AGGGTTAGGGTTAGGGTTAGGG"
SEQUENCES = [
    TELOMERIC,                                   # the engine picks a quadruplex far below the hairpins
    "GGTTGGTGTGGTTGG",                           # thrombin-binding quadruplex
    "TTGGGTGGGTGGGTGGGTT",
    "GCGCAAAAGCGC",                              # a plain hairpin
    "GACGACGGGTTAGGGTTAGGGTTAGGGCAGTCGTC",       # quadruplex inside a primer-flanked scaffold
]
RNG = random.Random(5)
SEQUENCES += ["".join(RNG.choice("ACGT") for _ in range(RNG.randint(15, 40))) for _ in range(6)]


@pytest.mark.parametrize("delta", [0.5, 1.0, 3.0])
@pytest.mark.parametrize("seq", SEQUENCES)
def test_band_lies_within_its_width_of_the_fold(seq, delta):
    _, (band,), _ = run_cli("subopt", seq, "--delta", delta, "--limit", 10, "--precision", 17)
    _, (fold,), _ = run_cli("fold", seq, "--precision", 17)
    folds = band["folds"]
    assert band["search"]["max_delta_kcal_mol"] == delta
    assert folds and folds[0]["structure"] == fold["dot_bracket"]
    assert folds[0]["delta_from_mfe_kcal_mol"] == 0.0 and folds[0]["dg_kcal_mol"] == fold["dg_kcal_mol"]
    for f in folds:
        assert f["delta_from_mfe_kcal_mol"] <= delta + 1e-9, f
        assert f["dg_kcal_mol"] - fold["dg_kcal_mol"] <= delta + 1e-9
    assert band["search"]["total_in_band"] >= len(folds)


def test_telomeric_repeat_band_of_one_kcal_is_the_quadruplex_alone():
    _, (band,), _ = run_cli("subopt", TELOMERIC, "--delta", 1)
    assert [f["delta_from_mfe_kcal_mol"] for f in band["folds"]] == [0.0]
    assert "+" in band["folds"][0]["structure"]
    assert band["search"]["total_in_band"] == 1
