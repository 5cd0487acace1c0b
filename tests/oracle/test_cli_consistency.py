"""The same input reads the same in every command: spaces, empty FASTA records, gzip and FASTQ
on standard input; numbers print in their shortest form; records never show placeholders."""
import gzip
import json
import random
import re
import subprocess

import pytest

from conftest import CLI, run_cli

GOOD = "GGGAAACCCAAAGGGAAACCC"
MANY = [["fold", "--engine", "seqfold"], ["nn"], ["thermo", "mfe"], ["subopt", "--delta", "1"]]


def random_reads(n, seed, lo=20, hi=60):
    rng = random.Random(seed)
    return ["".join(rng.choice("ACGT") for _ in range(rng.randint(lo, hi))) for _ in range(n)]


def test_probabilities_print_shortest_never_binary_noise():
    reads = random_reads(40, 3)
    proc = subprocess.run([CLI, "thermo", "pf", "-"], input="\n".join(reads) + "\n",
                          capture_output=True, text=True, check=True)
    # 0.00880783, never 0.008807830000000001: at most eight decimals, however the value sits.
    long_decimals = re.findall(r"\d\.\d{9,}", proc.stdout)
    assert long_decimals == []
    assert len(proc.stdout.splitlines()) == 40


@pytest.mark.parametrize("command", MANY, ids=lambda c: c[0])
def test_spaces_inside_a_sequence_are_dropped_alike(command):
    spaced = "GGGAAA CCCAAA\tGGGAAACCC"
    _, plain, _ = run_cli(*command, GOOD)
    _, from_arg, _ = run_cli(*command, spaced)
    _, from_stdin, _ = run_cli(*command, "-", stdin=">s\n" + spaced + "\n")
    strip = lambda o: {k: v for k, v in o.items() if k not in ("index", "name")}  # noqa: E731
    assert strip(from_arg[0]) == strip(plain[0]) == strip(from_stdin[0])


@pytest.mark.parametrize("command,tail", [
    (["motifs"], []), (["known"], []), (["bpp"], []), (["hairpins"], []),
    (["thermo", "eval"], ["((((....))))..(((....)))"]), (["thermo", "subopt"], ["--delta", "1"]),
], ids=["motifs", "known", "bpp", "hairpins", "thermo eval", "thermo subopt"])
def test_spaces_inside_a_single_sequence_are_dropped_alike(command, tail):
    plain = "GGGGTTAACCCCAAGGGGAACCCC"
    spaced = "GGGG TTAA CCCC AA GGGG AA CCCC"
    assert run_cli(*command, plain, *tail)[1] == run_cli(*command, spaced, *tail)[1]


@pytest.mark.parametrize("command", MANY + [["batch"]], ids=lambda c: c[0])
def test_an_empty_fasta_record_fails_alone_in_every_command(command):
    code, out, _ = run_cli(*command, "-", stdin=">a\n>b\n" + GOOD + "\n", check=False)
    assert code == 2 and len(out) == 2
    first = out[0]
    assert "sequence must not be empty" in first["error"]
    assert out[1].get("error") in (None, "")


@pytest.mark.parametrize("command", MANY, ids=lambda c: c[0])
def test_gzip_and_fastq_on_standard_input_read_like_fasta(command):
    fasta = f">r1\n{GOOD}\n>r2\nACGTACGTACGTAAAACGT\n"
    fastq = f"@r1\n{GOOD}\n+\n{'I' * len(GOOD)}\n@r2\nACGTACGTACGTAAAACGT\n+\n{'I' * 19}\n"
    outputs = []
    for data in (fasta.encode(), gzip.compress(fasta.encode()), fastq.encode(),
                 gzip.compress(fastq.encode())):
        proc = subprocess.run([CLI, *command, "-"], input=data, capture_output=True, check=True)
        outputs.append([json.loads(l) for l in proc.stdout.splitlines()])
    assert all(o == outputs[0] for o in outputs), outputs
    assert [o["name"] for o in outputs[0]] == ["r1", "r2"]


def test_records_shows_an_error_not_a_placeholder_for_an_over_long_record(tmp_path):
    path = tmp_path / "long.fa"
    path.write_text(">big\n" + "ACGT" * 250_001 + "\n>small\n" + GOOD + "\n")
    code, out, _ = run_cli("records", path, check=False)
    assert code == 2
    assert out[0] == {"index": 1, "name": "big",
                      "error": "sequence too long to read (more than 1000000 characters)"}
    assert out[1]["sequence"] == GOOD


@pytest.mark.parametrize("args,table", [
    (["ACGACGGCGUCG"], "rna"), (["ACGACGGCGTCG"], "dna"), (["ACGACGGCGCCG"], "rna"),
    (["ACGACGGCGCCG", "--type", "dna"], "dna"), (["ACGACGGCGCCG", "--fast"], "dna"),
])
def test_nn_says_which_parameter_table_it_used(args, table):
    _, out, _ = run_cli("nn", *args)
    assert out[0]["nucleic_type"] == table


def test_nn_fast_help_says_it_is_not_the_reference_model():
    proc = subprocess.run([CLI, "nn", "--help"], capture_output=True, text=True, check=True)
    assert "not the reference model" in " ".join(proc.stdout.split())


def test_regions_refuses_quadruplex_marks_on_bases_other_than_g():
    code, out, err = run_cli("regions", "++..++...++..++", "--sequence", "GGTTGGTGTGGTTGA", check=False)
    assert code == 2 and out == []
    assert err.strip() == ("the structure marks position 15 ('+') as a G-quadruplex guanine, "
                           "but the base there is 'A'")
    code, out, _ = run_cli("regions", "++..++...++..++", "--sequence", "ggttggtgtggttgg")
    assert code == 0 and len(out[0]["regions"]) == 1
