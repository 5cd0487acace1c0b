"""The "seqfold" engine through `fold` and `subopt` against the seqfold module."""
import random

import seqfold

from conftest import run_cli


def random_dna(seed, count, lo=20, hi=90):
    rng = random.Random(seed)
    return ["".join(rng.choice("ACGT") for _ in range(rng.randint(lo, hi))) for _ in range(count)]


def test_fold_matches_the_library_and_echoes_the_buffer():
    seqs = random_dna(31, 40)
    _, out, _ = run_cli("fold", "-", "--engine", "seqfold", "--temp", "30",
                        stdin="\n".join(s.lower() for s in seqs) + "\n")
    assert len(out) == len(seqs)
    for seq, r in zip(seqs, out):
        structs = seqfold.fold(seq, 30.0)
        dot, dg = seqfold.dot_bracket(seq, structs), round(sum(s.e for s in structs), 2)
        if dg > 0:
            dot, dg = "." * len(seq), 0.0  # above the open chain: the open chain
        assert r["sequence"] == seq
        assert r["dot_bracket"] == dot
        assert abs(r["dg_kcal_mol"] - dg) < 1e-9
        assert (r["engine_name"], r["backend"], r["model_version"]) == ("seqfold", "seqfold", "coilwork_v0_2_viennarna")
        # seqfold takes no salt options: the record echoes the default buffer.
        assert (r["temp_c"], r["na_m"], r["mg_m"], r["k_m"]) == (30.0, 0.15, 0.002, 0.005)
        assert r["has_gquad"] is False and r["suboptimal_folds"] == []


def test_rna_type_folds_with_the_rna_set():
    seq = "GGGAUUCGCAUAGCUAGCGAAUCCCAAAGG"
    _, (r,), _ = run_cli("fold", seq, "--engine", "seqfold", "--type", "rna", "--temp", "37")
    structs = seqfold.fold(seq, 37.0)
    assert r["sequence"] == seq
    assert r["dot_bracket"] == seqfold.dot_bracket(seq, structs)
    assert abs(r["dg_kcal_mol"] - round(sum(s.e for s in structs), 2)) < 1e-9


def test_no_structure_is_reported_as_open_chain():
    _, (r,), _ = run_cli("fold", "AAAAAAAAAAAA", "--engine", "seqfold")
    assert r["dg_kcal_mol"] == 0.0 and r["dot_bracket"] == "." * 12
    assert r["notes"].startswith("seqfold returned a non-finite energy")


def test_subopt_band_starts_at_the_library_mfe():
    seqs = random_dna(47, 6, 30, 60)
    _, out, _ = run_cli("subopt", *seqs, "--engine", "seqfold", "--delta", "2.5", "--limit", "6", "--temp", "37")
    for seq, band in zip(seqs, out):
        structs = seqfold.fold(seq, 37.0)
        mfe_db = seqfold.dot_bracket(seq, structs)
        mfe_dg = round(sum(s.e for s in structs), 2)
        folds, search = band["folds"], band["search"]
        assert search["method"] == "seqfold_constrained_refold"
        assert search["max_delta_kcal_mol"] == 2.5 and search["requested_limit"] == 6
        assert search["exhaustive"] is False and search["total_in_band"] >= len(folds) >= 1
        assert len(folds) <= 6
        if mfe_dg > 0:  # above the open chain: the band starts at the open chain
            mfe_db, mfe_dg = "." * len(seq), 0.0
        # The band is measured from its lowest structure, which a refold may find below the
        # library's fold.
        lowest = folds[0]["dg_kcal_mol"]
        assert lowest <= mfe_dg + 1e-9
        if lowest == mfe_dg and all(f["dg_kcal_mol"] > mfe_dg for f in folds[1:]):
            assert folds[0]["structure"] == mfe_db
        keys = [(f["dg_kcal_mol"], f["structure"]) for f in folds]
        assert keys == sorted(keys)
        for f in folds:
            assert len(f["structure"]) == len(seq)
            assert f["dg_kcal_mol"] <= lowest + 2.5 + 1e-9
            assert abs(f["delta_from_mfe_kcal_mol"] - round(f["dg_kcal_mol"] - lowest, 2)) < 1e-9


def test_registry_errors_surface():
    code, _, err = run_cli("fold", "ACGTACGT", "--engine", "SeqFold", check=False)
    assert code == 2
    # Keys and ranges are checked with the options, before any work.
    assert err.splitlines()[0] == ("--engine: must be one of seqfold, viennarna, viennarna+mg2, quadsalt; "
                                   "got 'SeqFold'")
    code, _, err = run_cli("subopt", "ACGTACGT", "--engine", "seqfold", "--delta", "1", "--limit", "0", check=False)
    assert code == 2 and err.splitlines()[0] == "--limit: must be a whole number from 1 to 10000; got '0'"
    code, out, _ = run_cli("fold", "ACGUACGU", "--engine", "seqfold", check=False)
    assert code == 2 and out == [{"index": 1, "error": "sequence contains invalid characters for dna: U"}]
