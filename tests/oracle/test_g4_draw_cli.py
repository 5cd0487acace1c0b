"""g4cartoon and g4export: cartoons and region tables made without a display, read back."""
import csv
import json
import os
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import CLI, run_cli

TBA = ("GGTTGGTGTGGTTGG", "++..++...++..++")
PARALLEL = ("GGGTGGGTGGGTGGG", "+++.+++.+++.+++")
TWO = ("GGTGGTGGTGGAGGTGGTGGTGG", "++.++.++.++.++.++.++.++")
SVG_NS = "{http://www.w3.org/2000/svg}"
HBOND = "#1f6ecc"


def no_display_env():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("QT_QPA_PLATFORM", None)
    return env


def run_raw(*args):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, env=no_display_env())


def png_size(path):
    with open(path, "rb") as fh:
        head = fh.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def svg_px(value):
    if value.endswith("mm"):
        return float(value[:-2]) / 25.4 * 96.0
    return float(value.rstrip("px"))


def dashed_hbond_strokes(root):
    """Drawn elements with a dashed stroke in the Hoogsteen colour, inheriting group styles."""
    count = 0

    def walk(node, inherited):
        nonlocal count
        attrs = dict(inherited)
        attrs.update(node.attrib)
        tag = node.tag.replace(SVG_NS, "")
        if tag != "g" and tag != "svg":
            dash = attrs.get("stroke-dasharray", "none")
            if dash != "none" and attrs.get("stroke", "").lower() == HBOND:
                count += 1
        for child in node:
            walk(child, attrs if tag == "g" else inherited)

    walk(root, {})
    return count


@pytest.mark.parametrize("seq,db,tiers", [(*TBA, 2), (*PARALLEL, 3)])
def test_oblique_svg_has_one_tetrad_plane_per_tier(tmp_path, seq, db, tiers):
    out = tmp_path / "cartoon.svg"
    proc = run_raw("g4cartoon", db, "--sequence", seq, "--out", out, "--view", "oblique", "--numbers")
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == {"written": str(out), "view": "oblique", "region": 0}
    root = ET.parse(out).getroot()
    assert root.tag == SVG_NS + "svg"
    assert svg_px(root.attrib["width"]) == pytest.approx(880, abs=0.5)
    assert svg_px(root.attrib["height"]) == pytest.approx(560, abs=0.5)
    assert root.attrib["viewBox"] == "0 0 880 560"
    assert root.find(SVG_NS + "title").text == "G-quadruplex cartoon"
    assert dashed_hbond_strokes(root) == 4 * tiers


@pytest.mark.parametrize("view", ["side", "oblique", "axial"])
def test_png_cartoons_are_880_by_560(tmp_path, view):
    out = tmp_path / f"{view}.png"
    proc = run_raw("g4cartoon", TWO[1], "--sequence", TWO[0], "--out", out, "--view", view, "--region", 1)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout)["region"] == 1
    assert png_size(out) == (880, 560)


@pytest.mark.parametrize("args", [
    ["--out", "x.gif"],
    ["--out", "x.png", "--region", "1"],
    ["--out", "x.png", "--view", "top"],
    ["--out", "x.png", "--region", "-1"],
])
def test_cartoon_argument_errors_exit_2(tmp_path, args):
    args = [str(tmp_path / a) if a.startswith("x.") else a for a in args]
    proc = run_raw("g4cartoon", TBA[1], "--sequence", TBA[0], *args)
    assert proc.returncode == 2 and proc.stdout == "" and proc.stderr


def test_mismatched_sequence_is_an_input_error(tmp_path):
    proc = run_raw("g4cartoon", TBA[1], "--sequence", "GGTT", "--out", tmp_path / "x.svg")
    assert proc.returncode == 2
    assert "sequence and structure must have equal length" in proc.stderr


def test_json_and_csv_read_back_equal_to_the_regions(tmp_path):
    seq, db = TWO
    _, [expected], _ = run_cli("regions", db, "--sequence", seq)
    regions = expected["regions"]
    assert len(regions) == 2

    out = tmp_path / "regions.json"
    _, [written], _ = run_cli("g4export", db, "--sequence", seq, "--out", out)
    assert written == {"written": str(out)}
    text = out.read_text(encoding="utf-8")
    assert not text.endswith("\n")
    doc = json.loads(text)
    assert list(doc) == ["sequence", "structure", "gquad_cation_dg_kcal_mol", "regions"]
    assert doc["sequence"] == seq and doc["structure"] == db
    assert doc["gquad_cation_dg_kcal_mol"] == 0.0
    # The regions as the "regions" command gives them (the buffer may firm up a confidence),
    # each with its geometry added.
    geometry = ("tetrads_1based", "strand_directions", "loop_types")
    def strip(r):
        return {k: v for k, v in r.items() if k not in geometry + ("topology_confidence", "cation")}
    assert [strip(r) for r in doc["regions"]] == [strip(r) for r in regions]
    assert all(set(geometry) <= set(r) for r in doc["regions"])
    assert text == json.dumps(doc, indent=2)

    out = tmp_path / "regions.CSV"
    run_cli("g4export", db, "--sequence", seq, "--out", out)
    raw = out.read_bytes()
    assert raw.count(b"\r\n") == 3 and raw.endswith(b"\r\n") and not raw.startswith(b"\xef\xbb\xbf")
    rows = list(csv.DictReader(raw.decode("utf-8").splitlines()))
    assert len(rows) == 2
    for k, (row, region) in enumerate(zip(rows, regions), start=1):
        assert int(row["region_index"]) == k
        assert int(row["start_1based"]) == region["start_1based"]
        assert int(row["end_1based"]) == region["end_1based"]
        assert row["topology"] == region["topology"]
        assert int(row["tetrad_count"]) == region["tetrad_count"]
        for g in range(4):
            run = region["g_runs_1based"][g]
            assert row[f"g_run{g + 1}_1based"] == f"{run['start']}-{run['end']}"
            assert row[f"g_run{g + 1}_seq"] == region["g_run_sequences"][g]
        for l in range(3):
            assert row[f"loop{l + 1}_seq"] == region["loop_sequences"][l]
            assert int(row[f"loop{l + 1}_len"]) == region["loops_1based"][l]["length"]
        assert row["matched_sequence"] == region["matched_sequence"]


def test_text_summary_goes_to_standard_output():
    seq, db = TBA
    proc = run_raw("g4export", db, "--sequence", seq, "--out", "-", "--k", "0")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "G-quadruplex regions (n=1):",
        "  Region 1: positions 1-15, 2 tetrads, antiparallel (high confidence)",  # Na+ buffer
        "    Cation:    Na+ (main channel ion)",
        "    G-tracts:  GG @ 1-2   GG @ 5-6   GG @ 10-11   GG @ 14-15",
        "    Loops:     TT (2 nt)   TGT (3 nt)   TT (2 nt)",
        "    Sequence:  GGTTGGTGTGGTTGG",
    ]
    proc = run_raw("g4export", db, "--sequence", seq, "--out", "table.xlsx")
    assert proc.returncode == 2 and proc.stderr
