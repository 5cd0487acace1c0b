"""The ViennaRNA services against the viennarna module: the suboptimal band, pair
probabilities and the forced-pair fold."""
import math
import random

import RNA

from conftest import run_cli, pairs_of

SEED = 7321
ENERGY_TOL = 0.0051  # the module reports single-precision energies
NO_JOINT_FOLD = ("the requested forced pairs have no valid joint fold (they may cross each other "
                 "or be too close together)")


def module_compound(seq, ntype, temp, salt, gquad):
    (RNA.params_load_DNA_Mathews2004 if ntype == "dna" else RNA.params_load_RNA_Turner2004)()
    md = RNA.md()
    md.temperature = temp
    md.salt = max(salt, 0.0001)
    md.gquad = 1 if gquad else 0
    return RNA.fold_compound(seq, md)


def forced_salt(na, mg, k, ca):
    """von Ahsen et al. 2001 Na+ equivalent, in mM, returned in M (Ca2+ as 0.65 Mg2+)."""
    mono, di = na + k, mg + 0.65 * ca
    return (mono * 1000 + 120 * math.sqrt(di * 1000)) / 1000 if di > 0 else mono


def random_sequence(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))



def test_forced_pair_folds_match_the_module():
    rng = random.Random(SEED)
    flags = RNA.CONSTRAINT_CONTEXT_ALL_LOOPS | RNA.CONSTRAINT_CONTEXT_ENFORCE
    checked = refused = 0
    for _ in range(60):
        ntype = "rna" if rng.random() < 0.3 else "dna"
        seq = random_sequence(rng, "ACGT" if ntype == "dna" else "ACGU", rng.randint(16, 70))
        temp = round(rng.uniform(10, 60), 1)
        na, k = rng.choice([0.01, 0.1, 0.15, 1.0]), rng.choice([0.0, 0.05])
        mg, ca = rng.choice([0.0, 0.0, 0.002]), rng.choice([0.0, 0.0, 0.01])
        gquad = rng.random() < 0.5
        salt = forced_salt(na, mg, k, ca)
        # Pairs the model can hold: a sample of the pairs of suboptimal structures (enumerated
        # without G-quadruplexes: the module's enumeration corrupts memory with them).
        fc = module_compound(seq, ntype, temp, salt, False)
        candidates = [p for s in fc.subopt(300) for p in pairs_of(s.structure)]
        if not candidates:
            continue
        chosen = sorted(set(rng.sample(candidates, min(len(candidates), rng.randint(1, 2)))))
        fc = module_compound(seq, ntype, temp, salt, gquad)
        for i, j in chosen:
            fc.hc_add_bp(i, j, flags)
        structure, energy = fc.mfe()
        args = ["force", seq, "--temp", temp, "--na", na, "--mg", mg, "--k", k, "--ca", ca,
                "--type", ntype, "--precision", 17]
        for i, j in chosen:
            args += ["--pair", f"{i},{j}"]
        if not gquad:
            args.append("--no-gquad")
        code, out, err = run_cli(*args, check=False)
        where = f"{seq} {ntype} {temp} {salt} {chosen}"
        # A fold that lost a forced pair (a later crossing pair displaced it) is refused too.
        held = set(pairs_of(structure)) >= set(chosen)
        if "(" not in structure or energy > 10000.0 or not held:
            assert code == 1 and err.strip() == NO_JOINT_FOLD, where
            refused += 1
            continue
        assert code == 0, where + err
        (got,) = out
        assert got["sequence"] == seq
        if gquad and ("+" in structure or "+" in got["dot_bracket"]):
            # The channel-site term (absent from the module) moved the quadruplex's energy.
            assert got["dg_kcal_mol"] <= fc.eval_structure(got["dot_bracket"]) + 5.0, where
            continue
        assert abs(got["dg_kcal_mol"] - energy) < ENERGY_TOL, where
        if got["dot_bracket"] != structure:
            assert abs(fc.eval_structure(got["dot_bracket"]) - energy) < ENERGY_TOL, where
        for i, j in chosen:
            assert got["dot_bracket"][i - 1] == "(" and got["dot_bracket"][j - 1] == ")", where
        checked += 1
    assert checked >= 30 and refused >= 3, (checked, refused)


def test_forced_pair_errors():
    seq = "GGGGAAAACCCCATGCAAAAGCAT"
    code, _, err = run_cli("force", seq, "--pair", "1,12", "--pair", "6,20", check=False)
    assert (code, err.strip()) == (1, NO_JOINT_FOLD)
    code, _, err = run_cli("force", seq, "--pair", "5,7", check=False)
    assert code == 1 and err.startswith("forced pair (5,7) rejected by the constraint engine: ")
    code, _, err = run_cli("force", seq, "--pair", "5-7", check=False)
    assert code == 2
    code, _, err = run_cli("force", "ACGN", "--pair", "1,4", check=False)
    assert (code, err.strip()) == (2, "sequence contains invalid characters for dna: N")


def cation_correction(structure, k, na):
    """The engines' channel-site term is zero at their reference buffer (0.1 M K+ alone), the
    only buffer the quadruplex comparisons below use; structures without marks never carry it."""
    marks = sum(structure.count(c) for c in "+~")
    sites = max(0, marks // 4 - 1) if marks >= 8 else 0
    assert sites == 0 or (k, na) == (0.1, 0.0), "the module cannot add the channel-site term"
    return 0.0


def module_band(seq, temp, salt, delta, gquad):
    """The module's DNA band (unique multiloop decomposition): {structure: lowest energy}."""
    RNA.params_load_DNA_Mathews2004()
    md = RNA.md()
    md.temperature, md.salt, md.gquad, md.uniq_ML = temp, max(salt, 0.0001), 1 if gquad else 0, 1
    band = {}
    for s in RNA.fold_compound(seq, md).subopt(int(round(delta * 100))):
        if s.structure:
            band[s.structure] = min(s.energy, band.get(s.structure, s.energy))
    return band


def test_wuchty_band_matches_the_module():
    """The band of both engines (the Mg2+ engine without Mg2+, where it enumerates): the
    module's enumeration ranked by energy and text, capped, with deltas from the MFE. The
    sequences avoid G-G steps, so no G-quadruplex can form and the enumeration is safe in the
    module."""
    rng = random.Random(SEED + 1)
    compared = 0
    for _ in range(30):
        seq = "".join(rng.choice("ACT" if k % 2 else "ACGT") for k in range(rng.randint(12, 40)))
        temp, na = rng.choice([25.0, 37.0, 55.0]), rng.choice([0.05, 0.15, 1.0])
        k, mg = rng.choice([0.0, 0.05]), rng.choice([0.0, 0.002])
        delta, limit = rng.choice([0.0, 0.5, 1.5, 3.0]), rng.choice([1, 3, 10, 50])
        engine = "viennarna" if rng.random() < 0.7 else "viennarna+mg2"
        if engine == "viennarna+mg2":
            mg = 0.0
        code, out, err = run_cli("subopt", seq, "--engine", engine, "--temp", temp, "--na", na,
                                 "--mg", mg, "--k", k, "--delta", delta, "--limit", limit,
                                 "--precision", 17, check=False)
        assert code == 0, err
        fc = module_compound(seq, "dna", temp, na_equivalent(na + k, mg), True)
        structure, mfe = fc.mfe()
        mfe_total = mfe + cation_correction(structure, k, na)
        band = module_band(seq, temp, na_equivalent(na + k, mg), delta, True)
        ranked = sorted(band.items(), key=lambda item: (round(item[1], 2), item[0]))
        (got,) = out
        assert got["search"]["method"] == "viennarna_wuchty"
        assert got["search"]["total_in_band"] == len(ranked)
        assert got["search"]["exhaustive"] == (len(ranked) <= limit)
        assert [f["structure"] for f in got["folds"]] == [s for s, _ in ranked[:limit]], seq
        for f, (_, e) in zip(got["folds"], ranked):
            assert abs(f["dg_kcal_mol"] - e) < ENERGY_TOL
            assert abs(f["delta_from_mfe_kcal_mol"] - max(0.0, e - mfe_total)) < ENERGY_TOL
        compared += 1
    assert compared == 30


def test_wuchty_band_with_quadruplexes():
    """G-rich sequences near the temperature where their quadruplex melts. When the MFE holds a
    quadruplex the band is the MFE alone. Otherwise the module runs only without quadruplexes
    (its enumeration corrupts memory with them): the band without quadruplexes has the same MFE,
    so it must be exactly our band's quadruplex-free part, and each of our quadruplex
    structures must lie in the band by the module's evaluation. The buffer is the engines'
    reference (0.1 M K+ alone), where their channel-site term is zero and the module's
    quadruplex energies are theirs."""
    rng = random.Random(SEED + 3)
    disabled = with_quads = 0
    for _ in range(40):
        runs = rng.choice(["GG", "GG", "GGG"])
        core = runs + "".join("".join(rng.choice("TTA") for _ in range(rng.randint(1, 4))) + runs
                              for _ in range(3))
        seq = rng.choice(["", "GCGCAAAGCGCT", "AC"]) + core + rng.choice(["", "TCGCGAAAGCGCG", "T"])
        low = 45.0 if runs == "GG" else 55.0
        temp = round(rng.uniform(low, low + 15.0), 1)
        na, k = 0.0, 0.1
        delta, limit = rng.choice([1.0, 2.0, 3.0]), rng.choice([2, 1000])
        code, out, err = run_cli("subopt", seq, "--engine", "viennarna", "--temp", temp,
                                 "--na", na, "--mg", 0, "--k", k, "--delta", delta,
                                 "--limit", limit, "--precision", 17, check=False)
        assert code == 0, err
        (got,) = out
        fc = module_compound(seq, "dna", temp, na + k, True)
        structure, mfe = fc.mfe()
        mfe_total = mfe + cation_correction(structure, k, na)
        where = f"{seq} {temp} {na} {k} {delta}"
        if "+" in structure:
            assert got["search"]["method"] == "disabled_for_viennarna+gquad", where
            assert got["search"]["total_in_band"] == 1 and not got["search"]["exhaustive"]
            (only,) = got["folds"]
            assert only["structure"] == structure and only["delta_from_mfe_kcal_mol"] == 0.0
            assert abs(only["dg_kcal_mol"] - mfe_total) < ENERGY_TOL
            disabled += 1
            continue
        assert got["search"]["method"] == "viennarna_wuchty", where
        plain = module_band(seq, temp, na + k, delta, False)
        band = dict(plain)
        quads = {f["structure"] for f in got["folds"] if "+" in f["structure"]}
        for s in quads:
            e = round(fc.eval_structure(s), 2)
            assert e <= mfe + delta + 1e-6, where + s
            band[s] = e + cation_correction(s, k, na)
        ranked = sorted(band.items(), key=lambda item: (round(item[1], 4), item[0]))
        if got["search"]["exhaustive"]:
            assert got["search"]["total_in_band"] == len(band), where
            assert {f["structure"] for f in got["folds"]} == set(band), where
        else:
            assert got["search"]["total_in_band"] > limit
            assert got["search"]["total_in_band"] - sum("+" not in s for s in band) >= len(quads)
        assert [f["structure"] for f in got["folds"]] == [s for s, _ in ranked[:limit]], where
        for f, (_, e) in zip(got["folds"], ranked):
            assert abs(f["dg_kcal_mol"] - e) < ENERGY_TOL
            assert abs(f["delta_from_mfe_kcal_mol"] - max(0.0, e - mfe_total)) < ENERGY_TOL
        with_quads += bool(quads)
    assert disabled >= 3 and with_quads >= 5, (disabled, with_quads)


def na_equivalent(mono, mg):
    """von Ahsen et al. 2001 Na+ equivalent (mM formula), in M."""
    return (mono * 1000 + 120 * math.sqrt(mg * 1000)) / 1000 if mg > 0 else mono


def test_pair_probabilities_match_the_module(tmp_path):
    rng = random.Random(SEED + 2)
    for n in range(12):
        ntype = "rna" if n % 3 == 2 else "dna"
        seq = random_sequence(rng, "ACGT" if ntype == "dna" else "ACGU", rng.randint(12, 80))
        temp, na, k, mg = rng.choice([25.0, 37.0]), rng.choice([0.05, 0.15]), rng.choice([0.0, 0.05]), rng.choice([0.0, 0.002])
        threshold = rng.choice([0.0, 0.01, 0.2, 1.0])
        plot = tmp_path / f"plot{n}.tsv"
        code, out, err = run_cli("bpp", seq, "--engine", "viennarna", "--temp", temp, "--na", na,
                                 "--mg", mg, "--k", k, "--type", ntype, "--threshold", threshold,
                                 "--dot-plot", plot, "--precision", 17, check=False)
        assert code == 0, err
        (got,) = out
        # The set is loaded before the model details are made: they take the loaded set's
        # helix geometry for the salt correction.
        (RNA.params_load_DNA_Mathews2004 if ntype == "dna" else RNA.params_load_RNA_Turner2004)()
        md = RNA.md()
        md.temperature, md.salt, md.gquad, md.compute_bpp = temp, max(na_equivalent(na + k, mg), 0.0001), 1, 1
        fc = RNA.fold_compound(seq, md)
        structure, mfe = fc.mfe()
        propensity, ensemble = fc.pf()
        probs = fc.bpp()
        rt = 0.00198720425864083 * (temp + 273.15)
        assert abs(got["ensemble_dg_kcal_mol"] - ensemble) < 1e-4
        assert got["centroid_dot_bracket"] == propensity
        assert abs(got["frequency_of_mfe"] - min(1.0, max(0.0, math.exp(-(mfe - ensemble) / rt)))) < 1e-4
        cells = {(i, j): probs[i][j] for i in range(1, len(seq) + 1) for j in range(i + 1, len(seq) + 1)}
        got_pairs = {(p["i"], p["j"]): p["probability"] for p in got["pairs"]}
        for (i, j), p in cells.items():
            if p >= threshold + 1e-6:
                assert abs(got_pairs[(i, j)] - p) < 1e-6, (seq, i, j)
            elif p < threshold - 1e-6:
                assert (i, j) not in got_pairs
        lines = plot.read_text().split("\n")
        assert lines[0] == f"# i\tj\tprobability\t# sequence: {seq}"
        assert lines[1] == f"# mfe_dot_bracket\t{structure}"
        assert lines[2] == f"# centroid_propensity\t{propensity}"
        assert lines[3].startswith("# ensemble_dg_kcal_mol\t") and lines[-1] == ""
        rows = {(int(i), int(j)): float(p) for i, j, p in (line.split("\t") for line in lines[4:-1])}
        assert all(p >= 0.9e-5 for p in rows.values())
        assert all((i, j) in rows for (i, j), p in cells.items() if p >= 1.1e-5)
        assert list(rows.values()) == sorted(rows.values(), reverse=True)


def test_pair_probabilities_with_quadruplexes():
    """G-rich sequences: the matrix holds each quadruplex span's probability where no pair can
    form, as the module's matrix does; the propensity string marks quadruplex ends too. The
    buffer is the engines' reference (0.1 M K+ alone), where their channel-site term is zero."""
    cases = [("GGTTGGTGTGGTTGG", 25.0), ("GGGTTAGGGTTAGGGTTAGGG", 37.0),
             ("GCGCAAAGCGCTGGTTGGTGTGGTTGGTT", 45.0), ("AGGGAGGGCGCTGGGTGGGACGCGAAAGCGCG", 55.0)]
    for seq, temp in cases:
        na, k = 0.0, 0.1
        code, out, err = run_cli("bpp", seq, "--engine", "viennarna", "--temp", temp, "--na", na,
                                 "--mg", 0, "--k", k, "--threshold", 0, "--precision", 17, check=False)
        assert code == 0, err
        (got,) = out
        fc = module_compound(seq, "dna", temp, na + k, True)
        structure, mfe = fc.mfe()
        propensity, ensemble = fc.pf()
        probs = fc.bpp()
        rt = 0.00198720425864083 * (temp + 273.15)
        assert abs(got["ensemble_dg_kcal_mol"] - ensemble) < 1e-4, seq
        assert got["centroid_dot_bracket"] == propensity, seq
        assert abs(got["frequency_of_mfe"] - math.exp(-(mfe - ensemble) / rt)) < 1e-4, seq
        n = len(seq)
        assert len(got["pairs"]) == n * (n - 1) // 2
        for p in got["pairs"]:
            assert abs(p["probability"] - probs[p["i"]][p["j"]]) < 1e-6, (seq, p)
