"""Every option is checked before any work: a value out of range, or an option the chosen
engine does not use, is exit 2 with one message that names the option and why."""
import pytest

from conftest import run_cli

SEQ = "GGGTTAGGGTTAGGGTTAGGG"

OUT_OF_RANGE = [
    (["nn", SEQ, "--temp", "nan"], "--temp", "-20 to 120"),
    (["nn", SEQ, "--temp", "inf"], "--temp", "-20 to 120"),
    (["nn", SEQ, "--temp", "1e9"], "--temp", "-20 to 120"),
    (["nn", SEQ, "--temp", "-300"], "--temp", "-20 to 120"),
    (["thermo", "mfe", SEQ, "--temp", "1e9"], "--temp", "-20 to 120"),
    (["thermo", "mfe", SEQ, "--salt", "0"], "--salt", "0.0001 to 10"),
    (["thermo", "subopt", SEQ, "--delta", "-1"], "--delta", "0 to 100"),
    (["fold", SEQ, "--na", "1e308"], "--na", "0 to 10 M"),
    (["fold", SEQ, "--mg", "1e308"], "--mg", "0 to 10 M"),
    (["fold", SEQ, "--k", "-0.1"], "--k", "0 to 10 M"),
    (["fold", SEQ, "--temp", "nan"], "--temp", "-20 to 120"),
    (["fold", SEQ, "--engine", "nosuch"], "--engine", "seqfold, viennarna, viennarna+mg2, quadsalt"),
    (["fold", SEQ, "--type", "xna"], "--type", "dna"),
    (["fold", SEQ, "--subopt", "-2"], "--subopt", "0 to 100"),
    (["fold", SEQ, "--subopt", "2", "--limit", "0"], "--limit", "1 to 10000"),
    (["fold", SEQ, "--prefer-unpaired", "3", "--mode", "medium"], "--mode", "soft, hard"),
    (["fold", SEQ, "--prefer-unpaired", "3", "--bonus", "-1"], "--bonus", "0 to 100"),
    (["subopt", SEQ, "--delta", "nan"], "--delta", "0 to 100"),
    (["subopt", SEQ, "--delta", "1", "--limit", "0"], "--limit", "1 to 10000"),
    (["hairpins", SEQ, "--delta", "-1"], "--delta", "0 to 100"),
    (["bpp", SEQ, "--threshold", "2"], "--threshold", "0 to 1"),
    (["batch", "-", "--temp", "nan"], "--temp", "-20 to 120"),
    (["batch", "-", "--delta", "-1"], "--delta", "0 to 100"),
    (["batch", "-", "--kmer", "-3"], "--kmer", "1 to 200"),
    (["batch", "-", "--min-fraction", "5"], "--min-fraction", "0 to 1"),
    (["batch", "-", "--jobs", "0"], "--jobs", "1 to 256"),
    (["batch", "-", "--na", "1e308"], "--na", "0 to 10 M"),
    (["nn", SEQ, "--precision", "40"], "--precision", "0 to 17"),
    (["nn", SEQ, "--type", "protein"], "--type", "dna, rna"),
]


@pytest.mark.parametrize("args,option,range_text", OUT_OF_RANGE)
def test_out_of_range_option_is_exit_2_naming_option_and_range(args, option, range_text):
    # A generator that never ends on stdin would hang the test if any work started.
    code, out, err = run_cli(*args, stdin=SEQ + "\n", check=False)
    assert code == 2 and out == []
    first = err.strip().splitlines()[0]
    assert first.startswith(option + ":") and range_text in first, err


NOT_APPLICABLE = [
    (["fold", SEQ, "--engine", "viennarna", "--subopt", "3"], "--subopt", "quadsalt and seqfold engines only"),
    (["fold", SEQ, "--engine", "seqfold", "--fast"], "--fast", "quadsalt engine only"),
    (["fold", SEQ, "--engine", "viennarna", "--strict-scaffold"], "--strict-scaffold", "quadsalt"),
    (["fold", SEQ, "--engine", "seqfold", "--ca", "0.01"], "--ca", "quadsalt engine only"),
    (["fold", SEQ, "--no-gquad"], "--no-gquad", "viennarna engines"),
    (["fold", SEQ, "--engine", "viennarna", "--limit", "3"], "--limit", "quadsalt and seqfold engines only"),
    (["subopt", SEQ, "--engine", "viennarna+mg2", "--delta", "1"], "--engine viennarna+mg2", "Mg2+"),
    (["subopt", SEQ, "--engine", "viennarna", "--delta", "1", "--ca", "0.1"], "--ca", "quadsalt"),
    (["nn", SEQ, "--fast", "--type", "rna"], "--type rna", "DNA parameters only"),
    (["nn", SEQ, "--fast", "--elements"], "--elements", "fast dynamic program"),
    (["batch", "-", "--engine", "seqfold", "--no-fast"], "--no-fast", "quadsalt engine only"),
    (["batch", "-", "--motif", "off", "--bonus", "1"], "--bonus", "--motif soft"),
    (["fold", SEQ, "--engine", "seqfold", "--na", "1", "--mg", "0.5"], "--na", "1 M Na+ reference"),
    (["fold", SEQ, "--engine", "seqfold", "--mg", "0.5"], "--mg", "no salt correction"),
    (["subopt", SEQ, "--engine", "seqfold", "--delta", "1", "--k", "0.1"], "--k", "1 M Na+"),
    (["batch", "-", "--engine", "seqfold", "--na", "0.2"], "--na", "1 M Na+"),
    (["export", SEQ, "--engine", "seqfold", "--ca", "0.1", "--out", "/nonexistent/x.png"], "--ca",
     "quadsalt engine only"),
    (["bpp", SEQ, "--ca", "0.1"], "--ca", "quadsalt engine only"),
    (["fold", SEQ, "--limit", "3"], "--limit", "--subopt, which was not asked for"),
    (["fold", SEQ, "--bonus", "1"], "--bonus", "--prefer-unpaired works, which was not given"),
    (["fold", SEQ, "--mode", "hard"], "--mode", "--prefer-unpaired works, which was not given"),
    (["fold", SEQ, "--prefer-unpaired", "3", "--safety", "0.5"], "--safety", "--mode hard"),
    (["fold", SEQ, "--engine", "seqfold", "--prefer-unpaired", "3"], "--prefer-unpaired", "no constraints"),
]


@pytest.mark.parametrize("args,option,why", NOT_APPLICABLE)
def test_option_the_engine_does_not_use_is_exit_2_saying_why(args, option, why):
    code, out, err = run_cli(*args, stdin=SEQ + "\n", check=False)
    assert code == 2 and out == []
    assert err.startswith(option + " does not apply here") and why in err, err


def test_options_that_apply_still_work():
    code, out, _ = run_cli("subopt", SEQ, "--engine", "viennarna+mg2", "--mg", "0", "--delta", "1")
    assert code == 0 and out[0]["folds"]
    code, out, _ = run_cli("fold", SEQ, "--engine", "viennarna", "--no-gquad")
    assert code == 0 and "+" not in out[0]["dot_bracket"]
    code, out, _ = run_cli("fold", SEQ, "--prefer-unpaired", "3", "--mode", "hard", "--safety", "0.5",
                           "--subopt", "1", "--limit", "2")
    assert code == 0 and len(out[0]["suboptimal_folds"]) <= 2


def test_strict_scaffold_fold_says_it_is_the_scaffold_selection():
    # The window titles a fold "Scaffold view" by this sentence of the engine's notes.
    library_member = "GACGACATCCAGAGTGACGCCACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGTTGGACACGGTGGCTGTCGTC"
    _, strict, _ = run_cli("fold", library_member, "--strict-scaffold")
    assert "Aptamer scaffold detected (library primer ends)" in strict[0]["notes"]
    assert strict[0]["dot_bracket"].startswith("(((((") and strict[0]["dot_bracket"].endswith(")))))")
    _, loose, _ = run_cli("fold", library_member)
    assert "Aptamer scaffold detected (library primer ends)" not in loose[0]["notes"]
    assert "loose_scaffold=True" in loose[0]["notes"]
    assert loose[0]["dg_kcal_mol"] < strict[0]["dg_kcal_mol"]
