"""quadsalt's general suboptimal band against RNAlib's salt term.

The band is the reference folder's constrained-refold band (wider and longer than asked),
re-scored with the salt term (RNAlib, DNA Mathews 2004 parameters, buffer minus 1 M), cut to
the requested width above its own minimum and ordered by energy, then structure text. The
engine's band is headed by its own selection (the structure `fold` reports, which the
reference band may miss) and keeps what lies within the width of it. The reference band comes
from `subopt --engine seqfold`; the salt term from the viennarna module."""
import random

import pytest

from conftest import run_cli
from test_quadsalt_general import pairs_of, random_sequence, salt_ddg


def expected_band(seq, temp_c, na, mg, k, ca, delta, limit):
    _, (raw,), _ = run_cli("subopt", "--engine", "seqfold", "--temp", temp_c,
                           "--delta", delta + 5.0, "--limit", max(4 * limit, 24), "--precision", 17, seq)
    found = {}
    for fold in raw["folds"]:
        dot = fold["structure"]
        energy = 0.0 if not pairs_of(dot) else fold["dg_kcal_mol"] + salt_ddg(seq, dot, temp_c, na, mg, k, ca)
        if dot not in found or energy < found[dot]:
            found[dot] = energy
    # Ties (to a micro-kcal/mol, below the float noise of the sums) go to the structure text.
    ranked = sorted(found.items(), key=lambda item: (round(item[1], 6), item[0]))
    minimum = ranked[0][1]
    band = [(dot, energy) for dot, energy in ranked if energy <= minimum + delta + 1e-9]
    return band, minimum


@pytest.mark.parametrize("conditions", [(25.0, 0.15, 0.002, 0.0, 0.0), (37.0, 0.05, 0.0, 0.1, 0.003)])
def test_general_band_is_the_reference_band_with_the_salt_term(conditions):
    temp_c, na, mg, k, ca = conditions
    rng = random.Random(4711)
    delta, limit = 2.5, 6
    for _ in range(10):
        seq = random_sequence(rng, rng.randint(20, 60))
        band, minimum = expected_band(seq, temp_c, na, mg, k, ca, delta, limit)
        buffer = ["--temp", temp_c, "--na", na, "--mg", mg, "--k", k, "--ca", ca, "--precision", 17]
        _, (ours,), _ = run_cli("subopt", "--engine", "quadsalt", "--delta", delta, "--limit", limit,
                                *buffer, seq)
        _, (fold,), _ = run_cli("fold", *buffer, seq)
        # The band is headed by the lowest structure found (what fold reports) and keeps what
        # lies within the width of it.
        selection = (fold["dot_bracket"], fold["dg_kcal_mol"])
        kept = [(dot, energy) for dot, energy in band
                if dot != selection[0] and energy - selection[1] <= delta + 1e-9] + [selection]
        kept.sort(key=lambda item: (round(item[1], 6), item[0]))
        expected = kept[:limit]
        assert [f["structure"] for f in ours["folds"]] == [dot for dot, _ in expected], seq
        # Deltas are measured against the lowest structure found: the fold's own selection, or
        # a band structure below it (the reference fill is not an exact minimisation).
        lowest = min(fold["dg_kcal_mol"], minimum)
        for f, (_, energy) in zip(ours["folds"], expected):
            assert f["dg_kcal_mol"] == pytest.approx(energy, abs=1e-3)
            assert f["delta_from_mfe_kcal_mol"] == pytest.approx(max(0.0, energy - lowest), abs=1e-3)
            assert f["delta_from_mfe_kcal_mol"] <= delta + 1e-9
        search = ours["search"]
        assert search["method"] == "quadsalt_constrained_refold"
        assert search["total_in_band"] == len(kept)
        assert search["exhaustive"] is False

        _, (hairpins,), _ = run_cli("hairpins", "--delta", delta, "--limit", limit, *buffer, seq)
        assert [h["structure"] for h in hairpins] == [dot for dot, _ in band[:limit]]
        for h, (_, energy) in zip(hairpins, band[:limit]):
            assert h["delta_from_mfe_kcal_mol"] == pytest.approx(energy - minimum, abs=1e-3)
