"""Structure files against the viennarna module: connectivity tables that tessarin-cli writes
are read by RNAlib's own CT reader as the folds tessarin-cli reports, and the dot-bracket FASTA
fixture the C++ reader test reads is still what RNAlib's folds print as."""
import os
import subprocess

import RNA

from conftest import CLI, run_cli
from thermo_oracle import load, model

HERE = os.path.dirname(__file__)
FIXTURE = os.path.join(HERE, "..", "coilwork", "data", "oracle_folds.fa")
SEQUENCES = {
    "hairpin": "GCGCAAAAGCGC",
    "thrombin": "GGTTGGTGTGGTTGG",
    "three-way": "GCGGATCGAAAGATCCGCAAGCGGTCGAAAGACCGCAAGCGGCC",
    "telomeric": "AGGGTTAGGGTTAGGGTTAGGG",
    "loose": "ACGTACGTTTTACGTAGCATGCAATTGC",
}


def oracle_folds_text():
    """RNAfold's output for the sequences: DNA parameters, G-quadruplexes on, 37 °C."""
    load("dna")
    md = model(37.0, 1.021, True)
    out = []
    for name, seq in SEQUENCES.items():
        structure, energy = RNA.fold_compound(seq, md).mfe()
        out.append(f">{name}\n{seq}\n{structure} ({energy:6.2f})\n")
    return "".join(out)


def test_the_fixture_is_what_the_oracle_prints():
    with open(FIXTURE) as fh:
        assert fh.read() == oracle_folds_text()


def plain(dot_bracket):
    return "".join("." if c in "+~" else c for c in dot_bracket)


def test_connectivity_tables_we_write_read_back_in_rnalib(tmp_path):
    seqs = list(SEQUENCES.values())
    _, folds, _ = run_cli("fold", *seqs, "--engine", "viennarna")
    path = tmp_path / "folds.ct"
    proc = subprocess.run([CLI, "fold", *seqs, "--engine", "viennarna", "--format", "ct"],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    path.write_text(proc.stdout)
    got = []
    with open(path) as fh:
        remainder = ""
        while True:
            ret, name, seq, structure, remainder = RNA.file_connect_read_record(fh, remainder)
            if ret <= 0 or not seq:
                break
            got.append((seq, structure))
            if not remainder:
                break
    assert got == [(f["sequence"], plain(f["dot_bracket"])) for f in folds]
