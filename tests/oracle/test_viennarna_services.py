"""The ViennaRNA services against the viennarna module: the forced-pair fold."""
import math
import random

import RNA

from conftest import run_cli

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
    mono, di = na + k, mg + 0.65 * ca
    return mono + 120 * math.sqrt(di) if di > 0 else mono


def random_sequence(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))


def pairs_of(structure):
    stack, out = [], []
    for pos, c in enumerate(structure, 1):
        if c == "(":
            stack.append(pos)
        elif c == ")":
            out.append((stack.pop(), pos))
    return out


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
                "--type", ntype]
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
