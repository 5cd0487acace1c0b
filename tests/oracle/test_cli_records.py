"""Many inputs, one line each: every record gets a line in input order with its index, name
and sequence; a failing record prints its error and the run goes on (exit 2); standard input
is streamed."""
import json
import os
import subprocess
import time

import pytest

from conftest import CLI, run_cli

GOOD = "GGGAAACCCAAAGGGAAACCC"

# (stdin, the expected per-record outcome: a sequence for a success, an error text for a failure)
BAD_RECORDS = [
    ("U in DNA", ">a\n" + GOOD + "\n>b\nGGGAAAUCC\n>c\n" + GOOD + "\n",
     [GOOD, "sequence contains invalid characters for dna: U", GOOD]),
    ("N", GOOD + "\nACGTN\n" + GOOD + "\n", [GOOD, "sequence contains invalid characters for dna: N", GOOD]),
    ("3 nt", GOOD + "\nACG\n", [GOOD, "sequence too short to fold (need >= 4 nt)"]),
    ("empty FASTA record", ">a\n>b\n" + GOOD + "\n", ["sequence must not be empty", GOOD]),
    ("NUL byte", GOOD + "\nAC\0GT\n", [GOOD, "sequence contains invalid characters for dna: \\x00"]),
    ("over-long line", "A" * 20000 + "\n" + GOOD + "\n",
     ["sequence too long to read (more than 10000 characters)", GOOD]),
]


@pytest.mark.parametrize("command", [["fold", "--engine", "seqfold"], ["subopt", "--delta", "1"], ["nn", "--type", "dna"]])
@pytest.mark.parametrize("label,stdin,expected", BAD_RECORDS, ids=[c[0] for c in BAD_RECORDS])
def test_bad_records_fail_alone_and_the_run_goes_on(command, label, stdin, expected):
    code, out, err = run_cli(*command, "-", stdin=stdin, check=False)
    assert code == 2, err
    assert [o["index"] for o in out] == list(range(1, len(expected) + 1))
    for o, want in zip(out, expected):
        if want == GOOD:
            assert o["sequence"] == GOOD and "error" not in o
        else:
            assert set(o) <= {"index", "name", "error"} and o["error"] == want
    assert "failed" in err


def test_names_and_indices_follow_the_input_order_over_arguments_and_stdin():
    code, out, _ = run_cli("nn", "ACGTACGTAC", "-", "GGGGAAAACCCC", stdin=">x\nGGGAAA\nCCC\n>y\nTTTTTTTT\n")
    assert code == 0
    assert [(o["index"], o.get("name"), o["sequence"]) for o in out] == [
        (1, None, "ACGTACGTAC"), (2, "x", "GGGAAACCC"), (3, "y", "TTTTTTTT"), (4, None, "GGGGAAAACCCC")]


def test_all_good_records_exit_0():
    code, out, err = run_cli("fold", "-", "--engine", "seqfold", stdin=GOOD + "\n" + GOOD + "\n")
    assert code == 0 and len(out) == 2 and err == ""


def test_thermo_many_inputs_carry_index_and_errors():
    code, out, _ = run_cli("thermo", "mfe", "-", stdin=">r\nGGGAAACCC\n>s\nGGNAAACCC\n", check=False)
    assert code == 2
    assert out[0]["index"] == 1 and out[0]["name"] == "r" and out[0]["structure"] == "(((...)))"
    assert out[1] == {"index": 2, "name": "s", "error": "invalid nucleotide 'N' at position 3 (expected A, C, G, U or T)"}


@pytest.mark.parametrize("command", [["fold", "-"], ["nn", "-"], ["thermo", "mfe", "-"]])
def test_stdin_is_streamed_head_returns_on_an_endless_generator(command):
    # An endless generator: if the command read all of its input first, this would never end.
    script = f"yes {GOOD} | {CLI} {' '.join(command)} | head -1"
    start = time.monotonic()
    proc = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60)
    assert time.monotonic() - start < 60
    first = json.loads(proc.stdout.splitlines()[0])
    assert first["index"] == 1


def test_endless_line_is_a_record_error_not_a_crash():
    # One line without end: the reader keeps at most the limit, reports it and goes on.
    script = (f"(head -c 50000000 /dev/zero | tr '\\0' A; printf '\\n{GOOD}\\n') | "
              f"{CLI} nn - --type dna")
    proc = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=120)
    lines = [json.loads(l) for l in proc.stdout.splitlines()]
    assert proc.returncode == 2
    assert lines[0] == {"index": 1, "error": "sequence too long to read (more than 10000 characters)"}
    assert lines[1]["sequence"] == GOOD


@pytest.mark.parametrize("fmt,names", [
    ("vienna", lambda out: [l[1:] for l in out.splitlines() if l.startswith(">")]),
    ("ct", lambda out: [l.split()[-1] for l in out.splitlines() if "ENERGY" in l]),
    ("bpseq", lambda out: [l[2:] for l in out.splitlines() if l.startswith("# ") and "ENERGY" not in l]),
])
def test_structure_formats_write_every_good_record_and_name_the_bad_one(fmt, names):
    stdin = f">a\n{GOOD}\n>b\nACGTN\n>c\n{GOOD}\n"
    proc = subprocess.run([CLI, "fold", "--engine", "seqfold", "--format", fmt, "-"], input=stdin,
                          capture_output=True, text=True)
    assert proc.returncode == 2
    assert names(proc.stdout) == ["a", "c"]
    assert proc.stderr.splitlines()[0] == "record 2 (b): sequence contains invalid characters for dna: N"
    # Their energies have the formats' two decimals: more digits are refused, not ignored.
    code, _, err = run_cli("fold", GOOD, "--format", fmt, "--precision", "4", check=False)
    assert code == 2 and err.startswith("--precision does not apply here")


@pytest.mark.parametrize("command", [["hairpins"], ["bpp"], ["force"], ["g4folds"], ["motifs"],
                                     ["known"], ["thermo", "subopt", "--delta", "1"]])
def test_one_sequence_commands_refuse_a_huge_argument_at_once(command):
    # Without the bound, hairpins or bpp on 20,000 nt run for hours and need gigabytes.
    code, _, err = run_cli(*command, "ACGT" * 2501, check=False)
    assert code == 2 and "sequence too long: 10004 letters (at most 10000)" in err
