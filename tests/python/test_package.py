"""The installed package against the command line (same road, same numbers, same messages)
and against the viennarna module."""
import gzip
import json
import math
import subprocess
import threading

import pytest
import RNA
import xlwt

from conftest import run_cli

TBA = "GGTTGGTGTGGTTGG"
HAIRPIN = "GCGCAAAAGCGCTTTTGCGCAAAAGCGC"
FLANKED = "ATCCGTCACACCTGCTCTGGTTGGTGTGGTTGGTCCTGTCAGCCGAATGG"
RNA_SEQ = "GGGAAACCCAUUAGGGAAACCCAUU"


def cli_fold(seq, *args):
    code, lines, err = run_cli("fold", seq, *args, check=False)
    assert code == 0, err
    (line,) = lines
    return {k: v for k, v in line.items() if k != "index"}


# (keywords of tessarin.fold, the same request as options of tessarin-cli fold)
FOLDS = [
    (TBA, {}, []),
    (TBA, {"k": 0.1, "na": 0.0, "mg": 0.0}, ["--k", 0.1, "--na", 0, "--mg", 0]),
    (HAIRPIN, {"temp": 37, "subopt": 3.0, "limit": 4}, ["--temp", 37, "--subopt", 3, "--limit", 4]),
    (FLANKED, {"k": 0.1, "strict_scaffold": True}, ["--k", 0.1, "--strict-scaffold"]),
    (FLANKED, {"fast": True, "mg": 0.005}, ["--fast", "--mg", 0.005]),
    (HAIRPIN, {"engine": "seqfold", "temp": 50}, ["--engine", "seqfold", "--temp", 50]),
    (HAIRPIN, {"engine": "seqfold", "subopt": 2.0}, ["--engine", "seqfold", "--subopt", 2]),
    (TBA, {"engine": "viennarna", "k": 0.1}, ["--engine", "viennarna", "--k", 0.1]),
    (TBA, {"engine": "viennarna", "gquad": False}, ["--engine", "viennarna", "--no-gquad"]),
    (FLANKED, {"engine": "viennarna+mg2", "mg": 0.01, "temp": 37}, ["--engine", "viennarna+mg2", "--mg", 0.01, "--temp", 37]),
    (RNA_SEQ, {"engine": "viennarna", "type": "rna"}, ["--engine", "viennarna", "--type", "rna"]),
    ("acgt tgca", {"engine": "quadsalt", "ca": 0.002}, ["--engine", "quadsalt", "--ca", 0.002]),
]


@pytest.mark.parametrize("seq,kwargs,args", FOLDS)
def test_folds_match_the_command_line(tessarin, seq, kwargs, args):
    got = tessarin.fold(seq, **kwargs)
    want = cli_fold(seq, *args, "--precision", 17)
    assert got.to_dict() == want
    assert got.to_dict(precision=2) == cli_fold(seq, *args)
    # Attributes are the fields, nested records included.
    assert (got.dot_bracket, got.dg_kcal_mol, got.notes) == (want["dot_bracket"], want["dg_kcal_mol"], want["notes"])
    assert [m.to_dict() for m in got.g4_motifs] == want["g4_motifs"]
    assert [s.structure for s in got.suboptimal_folds] == [s["structure"] for s in want["suboptimal_folds"]]
    assert (got.suboptimal_search.to_dict() if got.suboptimal_search else None) == want["suboptimal_search"]


def test_defaults_are_the_command_lines(tessarin):
    """Arguments left out fold in the core's buffer, which is the command line's default."""
    assert tessarin.fold(TBA).to_dict() == cli_fold(TBA, "--precision", 17)
    d = tessarin.DEFAULTS
    r = tessarin.fold(TBA)
    assert (r.temp_c, r.na_m, r.mg_m, r.k_m, r.ca_m, r.engine_name) == (d["temp"], d["na"], d["mg"], d["k"], d["ca"], d["engine"])
    assert f"temp {d['temp']} °C" in tessarin.fold.__doc__


@pytest.mark.parametrize("engine", ["viennarna", "quadsalt"])
def test_forced_pairs_fold_as_the_command_line_forces_them(tessarin, engine):
    seq = "GCGCAAAAGCGCTTTTGCGCAAAAGCGC"
    pairs = [(1, 28), (2, 27)]
    got = tessarin.fold(seq, engine=engine, forced_pairs=pairs, temp=37)
    _, (want,), _ = run_cli("force", seq, "--temp", 37, "--pair", "1,28", "--pair", "2,27", "--precision", 17)
    assert (got.dot_bracket, got.dg_kcal_mol) == (want["dot_bracket"], want["dg_kcal_mol"])
    assert got.engine_name == engine + "+hc"
    # The fold road's forced fold, as `fold --force` prints it (quadsalt's notes say who folded).
    assert got.to_dict() == cli_fold(seq, "--engine", engine, "--temp", 37, "--force", "1,28",
                                     "--force", "2,27", "--precision", 17)
    assert got.notes.startswith("Hard-constraint pairs enforced: [(0, 27), (1, 26)].")
    # Pairs the command line refuses are refused with its words.
    code, _, err = run_cli("force", seq, "--pair", "1,3", "--pair", "2,5", check=False)
    assert code != 0
    with pytest.raises(ValueError) as e:
        tessarin.fold(seq, engine=engine, forced_pairs=[(1, 3), (2, 5)])
    assert str(e.value) == err.strip()


# (keywords, options, how the command line words the same mistake)
BAD = [
    ({"seq": "ACGTX"}, ["ACGTX"], "record"),
    ({"seq": "ACGU"}, ["ACGU"], "record"),
    ({"seq": ""}, [""], "record"),
    ({"seq": TBA, "temp": 200}, [TBA, "--temp", 200], "option"),
    ({"seq": TBA, "na": -1}, [TBA, "--na", -1], "option"),
    ({"seq": TBA, "engine": "mfold"}, [TBA, "--engine", "mfold"], "option"),
    ({"seq": TBA, "type": "pna"}, [TBA, "--type", "pna"], "option"),
    ({"seq": TBA, "engine": "seqfold", "na": 0.1}, [TBA, "--engine", "seqfold", "--na", 0.1], "option"),
    ({"seq": TBA, "engine": "viennarna", "ca": 0.1}, [TBA, "--engine", "viennarna", "--ca", 0.1], "option"),
    ({"seq": TBA, "engine": "viennarna", "subopt": 1}, [TBA, "--engine", "viennarna", "--subopt", 1], "option"),
    ({"seq": TBA, "limit": 3}, [TBA, "--limit", 3], "option"),
    ({"seq": TBA, "fast": True, "engine": "seqfold"}, [TBA, "--fast", "--engine", "seqfold"], "option"),
    ({"seq": TBA, "gquad": False}, [TBA, "--no-gquad"], "option"),
    ({"seq": "A" * 10001}, ["A" * 10001], "record"),
]


def option_words(message):
    """The message without the option's spelling and the quoting of the typed text."""
    text = message.strip().splitlines()[0].replace("--no-gquad", "gquad").replace("--", "")
    return text.split("; got ")[0].replace("strict-scaffold", "strict_scaffold")


@pytest.mark.parametrize("kwargs,args,kind", BAD)
def test_bad_input_raises_the_command_lines_message(tessarin, kwargs, args, kind):
    code, lines, err = run_cli("fold", *args, check=False)
    assert code == 2
    with pytest.raises(ValueError) as e:
        tessarin.fold(**kwargs)
    if kind == "record":
        assert str(e.value) == lines[0]["error"]
    else:
        assert option_words(str(e.value)) == option_words(err)


def test_fold_many_keeps_input_order_on_threads(tessarin):
    import random
    rng = random.Random(5)
    # Long folds first, so later ones finish before earlier ones on other threads.
    seqs = ["".join(rng.choice("ACGT") for _ in range(n)) for n in (160, 140, 20, 120, 15, 90, 30, 60, 25, 100, 18, 45)]
    alone = [tessarin.fold(s, temp=37, mg=0.0).to_dict() for s in seqs]
    for jobs in (1, 3):
        got = list(tessarin.fold_many(iter(seqs), jobs=jobs, temp=37, mg=0.0))
        assert [r.to_dict() for r in got] == alone
    # Records from the readers are folded by their sequence.
    assert [r.to_dict() for r in tessarin.fold_many([{"sequence": s} for s in seqs[:3]], jobs=2, temp=37, mg=0.0)] == alone[:3]


def test_fold_many_errors_come_in_their_place(tessarin):
    seqs = [TBA, "ACGTX", HAIRPIN]
    got = list(tessarin.fold_many(seqs, jobs=2, return_exceptions=True))
    assert got[0].to_dict() == tessarin.fold(TBA).to_dict() and got[2].dot_bracket == tessarin.fold(HAIRPIN).dot_bracket
    assert isinstance(got[1], ValueError) and str(got[1]) == "sequence contains invalid characters for dna: X"
    it = tessarin.fold_many(seqs, jobs=2)
    assert next(it).sequence == TBA
    with pytest.raises(ValueError):
        next(it)
    # Settings are checked before anything is folded.
    with pytest.raises(ValueError, match="temp: must be a number"):
        tessarin.fold_many(seqs, temp=500).__next__()
    with pytest.raises(ValueError, match="jobs"):
        next(tessarin.fold_many(seqs, jobs=0))


def test_folds_run_without_the_gil(tessarin):
    """While one thread folds a long sequence, another Python thread keeps running."""
    import random
    rng = random.Random(9)
    seq = "".join(rng.choice("ACGT") for _ in range(400))
    state = {"folding": False, "ticks": 0}

    def work():
        state["folding"] = True
        tessarin.fold(seq, engine="viennarna", subopt=None)
        state["folding"] = False

    t = threading.Thread(target=work)
    t.start()
    while t.is_alive():
        if state["folding"]:
            state["ticks"] += 1
    t.join()
    assert state["ticks"] > 10000, state


def na_equivalent(mono, mg):
    return (mono * 1000 + 120 * math.sqrt(mg * 1000)) / 1000 if mg > 0 else mono


@pytest.mark.parametrize("seq,ntype,temp,na,k,mg", [
    ("GCGCAAAAGCGCTTTTGCGCAAAAGCGCAT", "dna", 37.0, 0.15, 0.0, 0.002),
    ("GGGAAACCCAUUAGGGAAACCCAUUGC", "rna", 25.0, 0.05, 0.05, 0.0),
])
def test_bpp_matches_the_module_and_the_command_line(tessarin, seq, ntype, temp, na, k, mg):
    matrix, summary = tessarin.bpp(seq, temp=temp, na=na, k=k, mg=mg, type=ntype, details=True)
    n = len(seq)
    assert matrix.shape == (n, n) and (matrix == matrix.T).all() and not matrix.diagonal().any()
    (RNA.params_load_DNA_Mathews2004 if ntype == "dna" else RNA.params_load_RNA_Turner2004)()
    md = RNA.md()
    md.temperature, md.salt, md.gquad, md.compute_bpp = temp, max(na_equivalent(na + k, mg), 0.0001), 1, 1
    fc = RNA.fold_compound(seq, md)
    fc.mfe()
    propensity, ensemble = fc.pf()
    probs = fc.bpp()
    for i in range(1, n + 1):
        for j in range(i + 1, n + 1):
            assert abs(matrix[i - 1, j - 1] - probs[i][j]) < 1e-6, (i, j)
    assert abs(summary["ensemble_dg_kcal_mol"] - ensemble) < 1e-4
    assert summary["centroid_dot_bracket"] == propensity
    _, (cli,), _ = run_cli("bpp", seq, "--temp", temp, "--na", na, "--k", k, "--mg", mg, "--type", ntype,
                           "--threshold", 0, "--precision", 17)
    assert all(matrix[p["i"] - 1, p["j"] - 1] == p["probability"] for p in cli["pairs"])
    assert summary == {k: v for k, v in cli.items() if k != "pairs"}


def test_bpp_refuses_what_it_cannot_give(tessarin):
    with pytest.raises(ValueError, match="no pair probabilities"):
        tessarin.bpp(TBA, engine="quadsalt")
    with pytest.raises(ValueError, match="sequence contains invalid characters"):
        tessarin.bpp("ACGTZ")


def test_g4_regions_as_the_command_line_reports_them(tessarin):
    seq, structure = TBA, "++..++...++..++"
    tel, tel_structure = "GGGTTAGGGTTAGGGTTAGGG", "+++...+++...+++...+++"
    cases = [  # (keywords of g4_regions, the same request's options of tessarin-cli regions)
        (seq, structure, {"cation": "K"}, ["--cation", "K"]),
        (seq, structure, {"k": 0.1, "na": 0.0, "mg": 0.0}, ["--k", 0.1, "--na", 0.0, "--mg", 0.0]),
        (tel, tel_structure, {"na": 0.1, "k": 0.0}, ["--na", 0.1, "--k", 0.0]),
        (tel, tel_structure, {"k": 0.1}, ["--k", 0.1]),
        (tel, tel_structure, {}, []),
    ]
    for s, db, keywords, options in cases:
        _, (want,), _ = run_cli("regions", db, "--sequence", s, *options)
        assert tessarin.g4_regions(s, db, **keywords) == want, keywords
    with pytest.raises(ValueError, match="exclude each other"):
        tessarin.g4_regions(seq, structure, cation="K", k=0.1)
    code, _, err = run_cli("regions", "+" + structure[1:], "--sequence", "A" + seq[1:], check=False)
    with pytest.raises(ValueError) as e:
        tessarin.g4_regions("A" + seq[1:], "+" + structure[1:])
    assert str(e.value) == err.strip()


def test_read_records_as_the_command_line_reads_them(tessarin, tmp_path):
    fasta = tmp_path / "pool.fa.gz"
    with gzip.open(fasta, "wt") as fh:
        fh.write(">one\nGGTTGG\nTGTGGTTGG\n>empty\n>two\nacgu acgu\n")
    csv = tmp_path / "table.csv"
    csv.write_text("Name,Sequence,Count\nTBA,GGTTGGTGTGGTTGG,12\nB,GGUUGG,3\n")
    book = xlwt.Workbook()
    sheet = book.add_sheet("results")
    for r, row in enumerate([["Sequence", "Count", "Name"], ["GGTTGGTGTGGTTGG", 4, "TBA"]]):
        for c, v in enumerate(row):
            sheet.write(r, c, v)
    xls = tmp_path / "legacy.xls"
    book.save(str(xls))
    for path in (fasta, csv, xls):
        code, lines, err = run_cli("records", path, check=False)
        assert tessarin.read_records(path) == lines, path
    assert tessarin.read_records(xls)[0]["source_format"] == "xls"
    missing = tmp_path / "missing.csv"
    code, _, err = run_cli("records", missing, check=False)
    with pytest.raises(ValueError) as e:
        tessarin.read_records(missing)
    assert str(e.value) == err.strip()


def test_the_fresh_environment_runs_it_on_its_own(venv_python):
    """Installed by pip into its own environment: imports, folds and carries its stubs."""
    code = ("import json, os, tessarin; r = tessarin.fold('GGTTGGTGTGGTTGG', engine='seqfold');"
            "d = os.path.dirname(tessarin.__file__);"
            "print(json.dumps([r.dot_bracket, os.path.exists(os.path.join(d, '__init__.pyi')),"
            " os.path.exists(os.path.join(d, 'py.typed')), tessarin.bpp('GGGAAACCC').shape]))")
    out = subprocess.run([venv_python, "-c", code], check=True, capture_output=True, text=True).stdout
    dot, stubs, typed, shape = json.loads(out)
    assert dot == cli_fold(TBA, "--engine", "seqfold")["dot_bracket"]
    assert stubs and typed and shape == [9, 9]
    # No Qt in what the module loads.
    lib = subprocess.run([venv_python, "-c", "import tessarin._core as m; print(m.__file__)"],
                         check=True, capture_output=True, text=True).stdout.strip()
    assert "Qt" not in subprocess.run(["ldd", lib], check=True, capture_output=True, text=True).stdout
