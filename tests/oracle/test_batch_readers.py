"""Readers on office files made by openpyxl, xlwt and python-docx, and the batch command line."""
import gzip
import json
import random

import docx
import openpyxl
import pytest
import xlwt
from docx.shared import RGBColor

from conftest import run_cli


def records(path):
    _, lines, _ = run_cli("records", path)
    return lines


def test_openpyxl_workbook_labels_counts_and_types(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Label", "名称", "序列", "Count", "类型"])
    ws.append(["{'cluster': 2, 'filelabel': 'R5.fastq'}", "TBA", "ggtt ggtgtggttgg", 12, "脱氧核糖核酸"])
    ws.append([7, "B", "GGTTGG", 3.0, "核糖核酸"])
    ws.append([None, None, None, None, None])
    ws.append(["3.0", "C", "GGUUGG", None, None])
    ws.append(["{'cluster': 1, 'filelabel': \"{'filelabel': 'inner.fq'}\"}", "D", "ACGTACGT", "x", "RNA"])
    wb.create_sheet("second").append(["Sequence", "CCCCCCCC"])
    path = tmp_path / "results.xlsx"
    wb.save(path)
    got = records(path)
    assert [(r["sequence"], r["family"], r["file_label"], r["count"], r["name"], r["nucleic_type"]) for r in got] == [
        ("GGTTGGTGTGGTTGG", 2, "R5.fastq", 12, "TBA", "dna"),
        ("GGUUGG", 7, "", 3, "B", "rna"),
        ("GGUUGG", -1, "", 1, "C", "rna"),
        ("ACGUACGU", 1, "inner.fq", 1, "D", "rna"),
    ]
    assert all(r["source_format"] == "xlsx" and r["conserved_positions"] is None for r in got)


def test_openpyxl_sheet_without_headers_is_read_loosely(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.append(["TBA", "GGTTGGTGTGGTTGG"])
    wb.active.append(["Thrombin", "note", "AGTCCGTGGTAGGGCAGGTTGGGGTGACT", "DNA"])
    path = tmp_path / "loose.xlsm"
    wb.save(path)
    got = records(path)
    assert [(r["name"], r["sequence"], r["file_label"], r["source_format"]) for r in got] == [
        ("TBA", "GGTTGGTGTGGTTGG", "loose.xlsm", "xlsm"),
        ("Thrombin", "AGTCCGTGGTAGGGCAGGTTGGGGTGACT", "loose.xlsm", "xlsm"),
    ]


def test_xlwt_legacy_workbook(tmp_path):
    book = xlwt.Workbook()
    sheet = book.add_sheet("results")
    rows = [["Label", "Sequence", "Count", "Type", "Name"],
            ["{'cluster': 2, 'filelabel': 'R5.fastq'}", "ggtt ggtgtggttgg", 12, "DNA", "TBA"],
            [7, "GGUUGG", 3.0, "RNA", "B"],
            [None, None, None, None, None],
            ["-1", "ACGTACGT", "", "", "Ünï"]]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            if value is not None:
                sheet.write(r, c, value)
    book.add_sheet("second").write(0, 0, "CCCCCCCC")
    path = tmp_path / "legacy.xls"
    book.save(str(path))
    got = records(path)
    assert [(r["sequence"], r["family"], r["file_label"], r["count"], r["name"], r["nucleic_type"]) for r in got] == [
        ("GGTTGGTGTGGTTGG", 2, "R5.fastq", 12, "TBA", "dna"),
        ("GGUUGG", 7, "", 3, "B", "rna"),
        ("ACGTACGT", -1, "", 1, "Ünï", "dna"),
    ]
    assert all(r["source_format"] == "xls" for r in got)
    (tmp_path / "fake.xls").write_bytes(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504))
    code, _, err = run_cli("records", tmp_path / "fake.xls", check=False)
    assert code == 2 and err.startswith("fake.xls is not a readable .xls workbook: ")


def _colored(paragraph, text, color=None):
    run = paragraph.add_run(text)
    if color:
        run.font.color.rgb = RGBColor.from_string(color)


def test_python_docx_export_with_coloured_bases(tmp_path):
    d = docx.Document()
    d.add_paragraph("Tarn lab export")
    d.add_paragraph("Family 5")
    p = d.add_paragraph()
    for base, color in [("G", None), ("G", None), ("T", "FF0000"), ("T", "FF0000")]:
        _colored(p, base, color)
    _colored(p, " (12 reads)")
    p = d.add_paragraph()
    for base in "ACGU":
        _colored(p, base, "000000")
    d.add_paragraph("Ungrouped")
    cell = d.add_table(rows=1, cols=1).rows[0].cells[0].paragraphs[0]
    for base, color in [("C", "2563EB"), ("C", None), ("C", None), ("C", None)]:
        _colored(cell, base, color)
    path = tmp_path / "export.docx"
    d.save(path)
    got = records(path)
    assert [(r["sequence"], r["family"], r["count"], r["conserved_positions"], r["nucleic_type"]) for r in got] == [
        ("GGTT", 0, 12, [2, 3], "dna"),
        ("ACGU", 0, 1, None, "rna"),
        ("CCCC", -1, 1, [0], "dna"),
    ]


def test_python_docx_free_text_fallback(tmp_path):
    d = docx.Document()
    d.add_paragraph("TBA GGTTGGTGTGGTTGG")
    d.add_paragraph("Name: 15-mer | GGTTGGTGTGGTTGG | DNA")
    path = tmp_path / "notes.docx"
    d.save(path)
    got = records(path)
    assert [(r["name"], r["sequence"], r["file_label"]) for r in got] == [
        ("TBA", "GGTTGGTGTGGTTGG", "notes.docx"),
        ("15-mer", "GGTTGGTGTGGTTGG", "notes.docx"),  # names are cleaned
    ]


def test_records_errors_exit_2_with_the_message(tmp_path):
    code, _, err = run_cli("records", tmp_path / "data.GZ", check=False)
    assert code == 2 and err.startswith("file not found: ")
    (tmp_path / "data.GZ").write_text("x")
    code, _, err = run_cli("records", tmp_path / "data.GZ", check=False)
    assert code == 2 and "unsupported file type '.GZ'" in err
    (tmp_path / "t.fastq").write_text("@r1\nACGT\n")
    code, _, err = run_cli("records", tmp_path / "t.fastq", check=False)
    assert code == 2 and err.strip() == "t.fastq ended inside a FASTQ record near line 4"


def _fastq(path, seed, n):
    rng = random.Random(seed)
    with gzip.open(path, "wt") as fh:
        for i in range(n):
            seq = "".join(rng.choice("ACGT") for _ in range(rng.randint(12, 40)))
            for _ in range(rng.randint(1, 3)):
                fh.write(f"@r{i}\n{seq}\n+\n{'I' * len(seq)}\n")
    return path


def test_batch_jobs_output_matches_single_thread(tmp_path):
    path = _fastq(tmp_path / "pool.fastq.gz", 7, 40)
    _, one, err1 = run_cli("batch", path, "--engine", "seqfold", "--jobs", "1")
    _, two, err2 = run_cli("batch", path, "--engine", "seqfold", "--jobs", "2")
    assert one == two and len(one) == 40
    assert [item["index"] for item in one] == list(range(1, 41))
    counts = [item["count"] for item in one]
    assert counts == sorted(counts, reverse=True)
    assert all(item["ok"] and item["engine_used"] == "seqfold" for item in one)
    assert "40 sequences" in err1 and "40 sequences" in err2


def test_batch_tsv_and_failures(tmp_path):
    path = tmp_path / "mixed.csv"
    path.write_text("Sequence,Label\nGGTTGGTGTGGTTGG,3\nACG,3\nACGTNACGT,\nGGGGAAAACCCC,\n")
    out = tmp_path / "out.tsv"
    code, _, err = run_cli("batch", path, "--format", "tsv", "--out", out, "--motif", "off", check=False)
    assert code == 2 and "2 folded, 2 failed" in err
    rows = [line.split("\t") for line in out.read_text().splitlines()]
    header = rows[0]
    table = [dict(zip(header, row)) for row in rows[1:]]
    assert [(r["family"], r["family_label"], r["color"], r["ok"]) for r in table] == [
        ("3", "Family 1", "#2563eb", "true"),
        ("3", "Family 1", "#2563eb", "false"),
        ("-1", "Ungrouped", "#94a3b8", "false"),
        ("-1", "Ungrouped", "#94a3b8", "true"),
    ]
    assert table[1]["error"] == "sequence too short for batch folding (3 nt < 4 nt minimum)"
    assert table[2]["error"] == "invalid_argument: sequence contains invalid characters for dna: N"
    code, _, err = run_cli("batch", path, "--motif", "medium", check=False)
    assert code == 2 and err.splitlines()[0] == "--motif: must be one of soft, hard, off; got 'medium'"
