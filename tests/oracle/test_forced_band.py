"""The band of a fold under forced pairs (`fold --force ... --subopt`) against the viennarna
module: every structure holds every forced pair, its energy is the module's evaluation of that
structure, and the band is the module's constrained enumeration. The viennarna engine folds the
pairs under its own model; the engines that cannot force pairs hand them to the same library
with the buffer's Na+ equivalent (identical here: the buffers hold no Ca2+)."""
import math
import random

import RNA

from conftest import run_cli, pairs_of

SEED = 9041
ENERGY_TOL = 0.0051  # the module reports single-precision energies
FLAGS = RNA.CONSTRAINT_CONTEXT_ALL_LOOPS | RNA.CONSTRAINT_CONTEXT_ENFORCE



def salt_of(na, mg, k):
    """von Ahsen et al. 2001 Na+ equivalent (mM formula), in M."""
    return ((na + k) * 1000 + 120 * math.sqrt(mg * 1000)) / 1000 if mg > 0 else na + k


def module_compound(seq, temp, salt):
    """DNA, no quadruplexes (the sequences below cannot form one), unique multiloop
    decomposition so that the enumeration lists each structure once."""
    RNA.params_load_DNA_Mathews2004()
    md = RNA.md()
    md.temperature, md.salt, md.gquad, md.uniq_ML = temp, max(salt, 0.0001), 0, 1
    return RNA.fold_compound(seq, md)


def test_forced_band_matches_the_module():
    rng = random.Random(SEED)
    compared = {"viennarna": 0, "quadsalt": 0, "seqfold": 0}
    for _ in range(24):
        # No G next to a G: no quadruplex can form, so the module's enumeration is safe.
        seq = "".join(rng.choice("ACT" if k % 2 else "ACGT") for k in range(rng.randint(16, 40)))
        engine = rng.choice(sorted(compared))
        temp, delta = rng.choice([25.0, 37.0]), rng.choice([1.0, 2.0, 3.0])
        na, mg, k = rng.choice([0.05, 0.15, 1.0]), rng.choice([0.0, 0.002]), rng.choice([0.0, 0.05])
        # A pair some structure near the minimum holds, usually not the minimum itself.
        candidates = sorted({p for s in module_compound(seq, temp, salt_of(na, mg, k)).subopt(300)
                             for p in pairs_of(s.structure)})
        if not candidates:
            continue
        i, j = rng.choice(candidates)
        args = ["fold", seq, "--engine", engine, "--temp", temp, "--force", f"{i},{j}",
                "--subopt", delta, "--limit", 1000, "--precision", 17]
        if engine != "seqfold":  # seqfold takes no salts: the fold reports the defaults it used
            args += ["--na", na, "--mg", mg, "--k", k]
        if engine == "viennarna":
            args.append("--no-gquad")
        code, out, err = run_cli(*args, check=False)
        where = f"{engine} {seq} {temp} ({i},{j}) {delta}"
        assert code == 0, where + err
        (got,) = out
        fc = module_compound(seq, temp, salt_of(got["na_m"], got["mg_m"], got["k_m"]))
        fc.hc_add_bp(i, j, FLAGS)
        structure, mfe = fc.mfe()
        band = {s.structure: s.energy for s in fc.subopt(int(round(delta * 100))) if s.structure}
        assert abs(got["dg_kcal_mol"] - mfe) < ENERGY_TOL, where
        assert got["engine_name"] == engine + "+hc"
        search, folds = got["suboptimal_search"], got["suboptimal_folds"]
        assert search["method"] == "viennarna_wuchty" and search["exhaustive"], where
        assert search["total_in_band"] == len(band), where
        assert {f["structure"] for f in folds} == set(band), where
        assert folds[0]["structure"] == got["dot_bracket"]
        for f in folds:
            s = f["structure"]
            assert (i, j) in pairs_of(s), where + " " + s
            assert abs(f["dg_kcal_mol"] - fc.eval_structure(s)) < ENERGY_TOL, where + " " + s
            assert abs(f["delta_from_mfe_kcal_mol"] - (f["dg_kcal_mol"] - got["dg_kcal_mol"])) < 1e-9
        compared[engine] += 1
    assert min(compared.values()) >= 4, compared


def test_forced_pair_options_are_checked():
    seq = "GCGCAAAAGCGCTTTTGCGCAAAAGCGC"
    cases = [
        (["--force", "2-27"], "--force: expects I,J (two 1-based positions); got '2-27'"),
        (["--force", "27,2"], "--force: positions are 1-based with 1 <= I < J; got '27,2'"),
        (["--force", "2,27", "--prefer-unpaired", "5"], "--prefer-unpaired"),
        (["--force", "2,27", "--fast"], "--fast"),
    ]
    for extra, message in cases:
        code, _, err = run_cli("fold", seq, *extra, check=False)
        assert code == 2 and message in err, (extra, err)
    # A pair past the sequence fails that record only.
    code, out, _ = run_cli("fold", seq, "GCGCAAAAGCGCTTTT", "--force", "2,27", check=False)
    assert code == 2
    assert "error" not in out[0] and out[0]["dot_bracket"][1] == "("
    assert out[1]["error"] == "--force 2,27: positions must be from 1 to 16 (the sequence's length)"
