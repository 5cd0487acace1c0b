"""Whole folds of the "viennarna" and "viennarna+mg2" engines against the viennarna module,
driven through the same salt rules, Mg2+ callback and motif constraints, with the notes written
with Python's own number formats. The engines' G-quadruplex channel-site term is part of their
structure choice (the module has no such term): a fold without quadruplexes must match the
module exactly, and a quadruplex fold must be the module's energy of that structure plus the
reported term and never lose to the module's own optimum."""
import math
import random

import pytest
import RNA

from conftest import run_cli

SEED = 20240615
ENERGY_TOL = 0.0051  # the module reports single-precision energies


def von_ahsen(na, mg):
    """Na+ equivalent in mM (von Ahsen et al. 2001), returned in M."""
    return (na * 1000 + 120 * math.sqrt(max(mg, 0.0) * 1000)) / 1000


def mg2_callback(mg):
    t = math.log10(1 + mg / 0.001)
    bonus = {RNA.DECOMP_PAIR_HP: int(round(-0.2 * t * 100)),
             RNA.DECOMP_PAIR_IL: int(round(-0.1 * t * 100)),
             RNA.DECOMP_PAIR_ML: int(round(-0.3 * t * 100))}

    def callback(i, j, k, l, d, data=None):
        return bonus.get(d, 0)

    return callback


def intra_fraction(db, positions):
    motif = set(positions)
    inside = sum(1 for p in motif if 1 <= p <= len(db))
    if not inside:
        return 0.0
    stack, intra = [], 0
    for pos, c in enumerate(db, 1):
        if c == "(":
            stack.append(pos)
        elif c == ")" and stack:
            partner = stack.pop()
            if partner in motif and pos in motif:
                intra += 2
    return intra / inside


class Oracle:
    """The engine fold written over the viennarna module."""

    def __init__(self, engine, seq, cond):
        self.engine, self.cond = engine, cond
        dna = cond["type"] == "dna"
        (RNA.params_load_DNA_Mathews2004 if dna else RNA.params_load_RNA_Turner2004)()
        self.pset = "DNA_Mathews2004" if dna else "RNA_Turner2004"
        self.seq = seq.upper().replace("U", "T") if dna else seq.upper().replace("T", "U")
        mono = cond["na"] + cond["k"]
        self.mono = mono
        self.salt = von_ahsen(mono, cond["mg"]) if engine == "viennarna" and cond["mg"] > 0 else mono

    def compound(self):
        md = RNA.md()
        md.temperature = self.cond["temp"]
        md.salt = max(self.salt, 0.0001)
        md.gquad = 1 if self.cond["gquad"] else 0
        fc = RNA.fold_compound(self.seq, md)
        if self.engine == "viennarna+mg2" and self.cond["mg"] > 0:
            self.callback = mg2_callback(self.cond["mg"])  # keep it alive while fc lives
            fc.sc_add_f(self.callback)
        return fc

    def fold(self):
        c = self.cond
        positions = c.get("positions", [])
        valid = [p for p in positions if 1 <= p <= len(self.seq)]
        mode, downgraded, fraction = c.get("mode", "soft"), False, 0.0
        if valid and mode == "hard" and c["safety"] <= 1.0:
            fraction = intra_fraction(self.compound().mfe()[0], valid)
            if fraction >= c["safety"]:
                mode, downgraded = "soft", True
        fc = self.compound()
        if valid and mode == "hard":
            fc.hc_add_from_db("".join("x" if i + 1 in valid else "." for i in range(len(self.seq))))
        elif valid and c["bonus"] > 0:
            for p in valid:
                fc.sc_add_up(p, -c["bonus"])
        structure, energy = fc.mfe()
        correction = 0.0  # the module's optimum holds no channel-site term
        self.fc = fc
        return structure, energy, correction, self.notes(positions, mode, downgraded, fraction,
                                                         structure, correction)

    def notes(self, positions, mode, downgraded, fraction, structure, correction):
        c, out = self.cond, []
        gq = "on" if c["gquad"] else "off"
        if self.engine == "viennarna":
            out.append(f"ViennaRNA 2.x, params={self.pset}, gquad={gq}.")
            out.append(f"monovalent total = Na+ + K+ = {self.mono:.3f} M.")
            if c["mg"] > 0:
                out.append(f"Mg2+={c['mg']:.4f} M folded into monovalent via the von Ahsen et al. 2001 Na+ "
                           f"equivalent (Na+ + K+ + 120·sqrt(Mg2+), in mM): md.salt={self.salt:.3f} M.")
            else:
                out.append(f"md.salt={self.salt:.3f} M (monovalent only).")
            if self.salt > 1.5:
                out.append(f"Warning: effective salt {self.salt:.2f} M exceeds the Debye-Hückel "
                           "calibration range (~1.5 M); ΔG approximate.")
        else:
            out.append(f"ViennaRNA 2.x + per-loop Mg2+ callback, params={self.pset}, gquad={gq}.")
            out.append(f"md.salt={self.mono:.3f} M (Na+ + K+).")
            if c["mg"] > 0:
                out.append(f"Mg2+={c['mg']:.4f} M via log10 callback (hp=0.2, il=0.1, ml=0.3 kcal/mol, "
                           f"ref={0.001 * 1000:.1f} mM, UNCALIBRATED).")
            else:
                out.append("Mg2+=0; callback not bound.")
        if positions:
            if downgraded:
                out.append(f"motif-constraint SAFETY DOWNGRADE: hard mode requested but unbiased fold has "
                           f"{fraction:.0%} intra-motif pairing (>= {c['safety']:.0%} threshold), suggesting "
                           "the motif is a binding stem not a binding loop. Auto-downgraded to soft mode. "
                           "To override, pass hard_safety_threshold > 1.0.")
            elif mode == "hard":
                out.append(f"motif-constraint (hard): {len(positions)} positions forbidden from any base "
                           "pair via hc_add_from_db('x').")
            elif c["bonus"] > 0:
                out.append(f"motif-bias (soft): {len(positions)} positions prefer unpaired, bonus "
                           f"-{c['bonus']:.2f} kcal/mol each via sc_add_up().")
        if "+" in structure:
            out.append("'+' chars in dot-bracket mark G-quadruplex layers.")
        return " ".join(out)


def random_sequence(rng, alphabet):
    n = rng.randint(12, 90)
    if rng.random() < 0.3:  # G-rich, with room for quadruplexes
        parts = []
        while sum(map(len, parts)) < n:
            parts.append("G" * rng.choice([2, 3, 3, 4]))
            parts.append("".join(rng.choice(alphabet) for _ in range(rng.randint(1, 5))))
        return "".join(parts)
    return "".join(rng.choice(alphabet) for _ in range(n))


def random_conditions(rng, engine):
    cond = {
        "temp": round(rng.uniform(0, 80), 2),
        "na": rng.choice([0.0, 0.01, 0.05, 0.137, 0.15, 0.5, 1.0]),
        "k": rng.choice([0.0, 0.0, 0.005, 0.1]),
        "mg": rng.choice([0.0, 0.0005, 0.002, 0.01]),
        "type": "rna" if rng.random() < 0.25 else "dna",
        "gquad": rng.random() < 0.8,
        "bonus": 0.5,
        "safety": 0.4,
    }
    if rng.random() < 0.4:
        cond["positions"] = sorted(rng.sample(range(1, 13), rng.randint(1, 6)))
        cond["mode"] = rng.choice(["soft", "hard", "hard"])
        cond["bonus"] = rng.choice([0.0, 0.25, 0.5, 1.5])
        cond["safety"] = rng.choice([0.0, 0.4, 0.5, 1.0, 1.5])
    return cond


def cli_args(engine, cond):
    args = ["fold", "-", "--engine", engine, "--temp", cond["temp"], "--na", cond["na"],
            "--mg", cond["mg"], "--k", cond["k"], "--type", cond["type"], "--precision", 17]
    if not cond["gquad"]:
        args.append("--no-gquad")
    if cond.get("positions"):
        # The motif options are refused without the positions they shape.
        mode = cond.get("mode", "soft")
        args += ["--prefer-unpaired", ",".join(map(str, cond["positions"])),
                 "--bonus", cond["bonus"], "--mode", mode]
        if mode == "hard":
            args += ["--safety", cond["safety"]]
    return args


@pytest.mark.parametrize("engine", ["viennarna", "viennarna+mg2"])
def test_engine_folds_match_the_module(engine):
    rng = random.Random(SEED + len(engine))
    total = ties = 0
    for _ in range(24):
        cond = random_conditions(rng, engine)
        alphabet = "ACGT" if cond["type"] == "dna" else "ACGU"
        seqs = [random_sequence(rng, alphabet) for _ in range(6)]
        _, results, _ = run_cli(*cli_args(engine, cond), stdin="\n".join(seqs) + "\n")
        assert len(results) == len(seqs)
        for seq, got in zip(seqs, results):
            oracle = Oracle(engine, seq, cond)
            structure, energy, correction, notes = oracle.fold()
            where = f"{engine} {seq} {cond}"
            assert got["sequence"] == oracle.seq, where
            ours, term = got["dot_bracket"], got["gquad_cation_dg_kcal_mol"]
            if "+" not in ours:
                assert term == 0.0, where
            if "+" in ours or "+" in structure:
                # The module has no channel-site term; it moves quadruplex energies only.
                if "+" in ours and not cond.get("positions") and engine == "viennarna":
                    # Our energy is the module's energy of our structure plus the term (the
                    # module's evaluation ignores its soft constraints on quadruplex guanines).
                    assert abs(got["dg_kcal_mol"] - term - oracle.fc.eval_structure(ours)) < ENERGY_TOL, where
                if "+" not in ours:
                    assert got["dg_kcal_mol"] >= energy - ENERGY_TOL, where  # the module's optimum
                if "+" not in structure:
                    assert got["dg_kcal_mol"] <= energy + ENERGY_TOL, where  # open to us too
                if "+" in ours:
                    assert "Quadruplex energies are ViennaRNA's RNA-derived parameters" in got["notes"]
                total += 1
                continue
            assert abs(got["dg_kcal_mol"] - energy) < ENERGY_TOL, where
            if got["dot_bracket"] != structure:
                # only a different structure of exactly the same energy is acceptable
                ties += 1
                assert abs(oracle.fc.eval_structure(got["dot_bracket"]) - energy) < ENERGY_TOL, where
            else:
                assert got["notes"] == notes, where
                assert abs(got["dg_kcal_mol"] - (energy + correction)) < ENERGY_TOL, where
            assert got["has_gquad"] == ("+" in got["dot_bracket"])
            assert got["engine_name"] == engine and got["backend"] == "viennarna"
            assert got["model_version"] == "coilwork_v0_3_viennarna"
            total += 1
    assert ties <= total // 100, f"{ties} of {total} structures differ (equal energies)"


def test_salt_equivalence_example():
    _, (got,), _ = run_cli("fold", "--engine", "viennarna", "--na", "0.15", "--mg", "0.002",
                           "--k", "0", "GGTTGGTGTGGTTGG")
    assert "md.salt=0.320 M" in got["notes"]  # 150 mM + 120 sqrt(2 mM), not 5.5 M
    assert "Warning: effective salt" not in got["notes"]
    oracle = Oracle("viennarna", "GGTTGGTGTGGTTGG",
                    {"temp": 25.0, "na": 0.15, "k": 0.0, "mg": 0.002, "type": "dna", "gquad": True,
                     "bonus": 0.5, "safety": 0.4})
    structure, energy, correction, notes = oracle.fold()
    if "+" not in structure and "+" not in got["dot_bracket"]:
        assert got["dot_bracket"] == structure and got["notes"] == notes
        assert abs(got["dg_kcal_mol"] - (energy + correction)) < ENERGY_TOL
    else:  # without K+ the channel-site term destabilises the quadruplex
        assert got["dg_kcal_mol"] >= energy - ENERGY_TOL
