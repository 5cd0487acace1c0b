"""Inputs a run cannot use are refused before any work: exit 2 and one message that names the
file. Sizes are checked while reading (the memory this takes is measured in
bench/input_bounds.py, not here)."""
import os
import pathlib
import random
import subprocess
import tempfile
import zipfile

import pytest

from conftest import CLI, run_cli

SEQ = "GGGTTAGGGTTAGGGTTAGGG"


def one_line_file(path, letters, prefix=b""):
    with open(path, "wb") as fh:
        fh.write(prefix + b"ACGT" * (letters // 4) + b"\n")
    return path


def docx_with(path, text):
    body = ('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.'
            'openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>'
            + text + "</w:t></w:r></w:p></w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml", body)
    return path


def refused(*args, stdin=None):
    code, out, err = run_cli(*args, stdin=stdin, check=False)
    assert code == 2 and out == [], err
    lines = err.strip().splitlines()
    assert len(lines) == 1, err
    return lines[0]


@pytest.mark.parametrize("name,prefix", [
    ("line.txt", b""), ("line.csv", b"name,sequence\nx,"), ("line.tsv", b"name\tsequence\nx\t")])
def test_an_endless_line_in_a_text_export_is_refused_at_the_line_limit(tmp_path, name, prefix):
    path = one_line_file(tmp_path / name, 9 << 20, prefix)
    for command in ("batch", "records"):
        message = refused(command, path)
        assert name in message and "line longer than 8 MiB" in message


def json_key_file(path, letters):
    with open(path, "w") as fh:
        fh.write('{"' + "ACGT" * (letters // 4) + '": {"Count": 1}}')
    return path


@pytest.mark.parametrize("name,make", [
    ("long.txt", lambda p: one_line_file(p, 1_200_000)),
    ("long.docx", lambda p: docx_with(p, "ACGT" * 300_000)),
    ("long.json", lambda p: json_key_file(p, 1_200_000)),
])
def test_a_sequence_over_the_length_limit_is_refused_with_the_file_name(tmp_path, name, make):
    message = refused("batch", make(tmp_path / name))
    assert name in message and "1000000-letter limit" in message


def test_a_fasta_over_the_byte_cap_is_refused_before_it_is_read(tmp_path):
    path = tmp_path / "huge.fa"
    with open(path, "wb") as fh:
        fh.truncate(300 << 20)  # sparse: nothing is written, the size alone refuses it
    assert refused("batch", path) == "huge.fa is larger than 256 MiB"


def test_random_bytes_named_fasta_are_not_a_fasta_file(tmp_path):
    path = tmp_path / "noise.fasta"
    path.write_bytes(random.Random(5).randbytes(5 << 20))
    assert refused("batch", path) == "noise.fasta is not a FASTA file (it holds binary data)"


def test_a_garbage_pdf_is_exit_2_with_one_message(tmp_path):
    path = tmp_path / "scan.pdf"
    path.write_bytes(b"%PDF-1.4\n" + random.Random(3).randbytes(20000))
    assert refused("batch", path) == "scan.pdf is not a PDF document that can be read"


def test_an_unreadable_input_is_exit_2():
    # Root reads any file: the command runs as an unprivileged user then, in a folder it may
    # enter.
    demote = (lambda: os.setuid(65534)) if os.geteuid() == 0 else None  # noqa: E731
    with tempfile.TemporaryDirectory(dir="/tmp") as folder:
        os.chmod(folder, 0o755)
        fasta = pathlib.Path(folder) / "locked.fasta"
        fasta.write_text(">a\n" + SEQ + "\n")
        table = pathlib.Path(folder) / "locked.csv"
        table.write_text("sequence\n" + SEQ + "\n")
        for path in (fasta, table):
            path.chmod(0)
        if demote is None and os.access(fasta, os.R_OK):
            pytest.skip("this user can read a file without read permission")
        for command, target in (("batch", fasta), ("records", fasta), ("batch", table)):
            proc = subprocess.run([CLI, command, str(target)], capture_output=True, text=True,
                                  preexec_fn=demote)
            assert proc.returncode == 2, proc.stderr
            assert proc.stderr.strip() == f"cannot read {target}: Permission denied"


@pytest.mark.parametrize("params,message", [
    ("/no/such.par", "--params: cannot read the parameter file '/no/such.par': No such file or directory"),
    ("/dev/zero", "--params: the parameter file '/dev/zero' is larger than 4 MiB"),
])
def test_parameter_files_missing_or_endless_are_exit_2(params, message):
    assert refused("thermo", "mfe", SEQ, "--params", params) == message


@pytest.mark.parametrize("args,start", [
    (["force", SEQ, "--pair", "1,40"], "--pair 1,40: positions must be from 1 to 21"),
    (["thermo", "mfe", SEQ, "--unpaired", "1:1e9"], "--unpaired 1:1e9: the energy must be"),
    (["thermo", "mfe", SEQ, "--unpaired", "1:nan"], "--unpaired 1:nan: the energy must be"),
    (["thermo", "pf", SEQ, "--unpaired", "0:1"], "--unpaired 0:1: positions count from 1"),
    (["thermo", "mfe", SEQ, "--loop-bonus", "2147483647,0,0"], "--loop-bonus 2147483647,0,0: each"),
    (["thermo", "subopt", SEQ, "--delta", "1", "--loop-bonus", "0,-10001,0"], "--loop-bonus 0,-10001,0"),
])
def test_option_values_out_of_range_are_exit_2(args, start):
    assert refused(*args).startswith(start)


def test_soft_constraints_within_range_still_fold():
    code, out, _ = run_cli("thermo", "mfe", SEQ, "--unpaired", "1:-2.5", "--loop-bonus", "-100,0,50")
    assert code == 0 and out[0]["energy"] > -100
    code, out, err = run_cli("thermo", "mfe", SEQ, "--unpaired", "30:1", check=False)
    assert code == 2 and "from 1 to 21" in out[0]["error"]
