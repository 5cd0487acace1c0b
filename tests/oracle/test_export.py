"""tessarin-cli export: the slide deck read back with python-pptx (shapes on the slide and inside
the drawing area, connectors glued to named bases, speaker notes), the PDF with poppler's
pdfinfo, pdftotext and pdfimages, the PNG and SVG pages and figures; failed records are skipped
and failed exports leave no file."""
import os
import random
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest
from pptx import Presentation
from pptx.enum.shapes import MSO_SHAPE, MSO_SHAPE_TYPE
from pptx.util import Inches, Pt

from conftest import CLI, run_cli

HAIRPIN = "GCGCAAAAGCGC"
QUADRUPLEX = "GGTTGGTGTGGTTGG"
THREE_WAY = "GCGGATCGAAAGATCCGCAAGCGGTCGAAAGACCGCAAGCGGCC"
random.seed(7)
LONG = "".join(random.choice("ACGT") for _ in range(150))
# A duplex around a quadruplex.
DUPLEX_G4 = "GCGCGCAAGGGTTAGGGTTAGGGTTAGGGAAGCGCGC"
RECORDS = [("hairpin", HAIRPIN), ("tba", QUADRUPLEX), ("three-way", THREE_WAY), ("long150", LONG),
           ("duplex-g4", DUPLEX_G4)]
FASTA = "".join(f">{name}\n{seq}\n" for name, seq in RECORDS)
BUFFER = ["--k", "0.1"]  # potassium, so the quadruplexes fold
SVG = "{http://www.w3.org/2000/svg}"
AREA = (Inches(0.55), Inches(1.82), Inches(0.55 + 8.25), Inches(1.82 + 5.15))


def text_of(shape):
    """The text as written: python-pptx reads line breaks as vertical tabs."""
    return shape.text_frame.text.replace("\v", "\n")


def glue(connector):
    """(shape id, site) of the connector's start and end, None for a free end."""
    ends = []
    for tag in ("a:stCxn", "a:endCxn"):
        found = connector._element.xpath(f"./p:nvCxnSpPr/p:cNvCxnSpPr/{tag}")
        ends.append((int(found[0].get("id")), int(found[0].get("idx"))) if found else None)
    return ends


def inside(shape, box, tol=Inches(0.01)):
    left, top, right, bottom = box
    return (shape.left >= left - tol and shape.top >= top - tol
            and shape.left + shape.width <= right + tol and shape.top + shape.height <= bottom + tol)


@pytest.fixture(scope="module")
def deck(tmp_path_factory):
    out = tmp_path_factory.mktemp("deck") / "structures.pptx"
    code, lines, err = run_cli("export", "-", "--out", out, *BUFFER, stdin=FASTA)
    assert (code, lines, err) == (0, [{"written": [str(out)]}], "")  # nothing on stderr
    return Presentation(str(out))


def test_deck_slides_texts_and_notes(deck):
    assert (deck.slide_width, deck.slide_height) == (Inches(13.333), Inches(7.5))
    assert len(deck.slides) == len(RECORDS)
    for slide, (name, seq) in zip(deck.slides, RECORDS):
        assert slide.slide_layout.name == "Blank"
        shapes = {s.name: s for s in slide.shapes}
        assert list(shapes) == ["Title", "Metadata", "Structure", "Sequence"]  # no footnote
        assert text_of(shapes["Title"]).startswith(name + " — MFE")
        meta = text_of(shapes["Metadata"])
        # Values and units are joined by no-break spaces, so they never wrap apart.
        assert re.match(r"Delta G: [-+]\d+\.\d\d\u00a0kcal/mol   \|   ", meta)
        assert "K+: 0.1\u00a0M" in meta and "Engine: quadsalt" in meta
        seq_box = shapes["Sequence"]
        assert seq_box.text_frame.paragraphs[0].runs[0].font.name == "Courier New"
        lines = text_of(seq_box).split("\n")
        assert "".join(lines[1:lines.index("")]) == seq
        assert all(len(line) <= 40 for line in lines[1:lines.index("")])
        # Every text and the drawing stay on the slide.
        for shape in slide.shapes:
            assert inside(shape, (0, 0, deck.slide_width, deck.slide_height)), shape.name
        notes = slide.notes_slide.notes_text_frame.text
        assert f"Record: {name}" in notes and f"Sequence ({len(seq)} nt): {seq}" in notes
        assert "Dot-bracket: " in notes and "Delta G: " in notes
        assert "Buffer: 25.0 C, Na+ 0.15 M, Mg2+ 0.002 M, K+ 0.1 M" in notes
        assert "Engine: quadsalt" in notes


def test_deck_drawing_is_a_group_of_glued_named_shapes(deck):
    for slide, (name, seq) in zip(deck.slides, RECORDS):
        group = next(s for s in slide.shapes if s.name == "Structure")
        assert group.shape_type == MSO_SHAPE_TYPE.GROUP
        shapes = list(group.shapes)
        assert all(inside(s, AREA) for s in shapes), name  # whole drawing in its area
        bases = [s for s in shapes if s.shape_type == MSO_SHAPE_TYPE.AUTO_SHAPE
                 and s.auto_shape_type == MSO_SHAPE.OVAL]
        # Every base, quadruplex or not, is an editable oval named by letter and position.
        assert [b.name for b in bases] == [f"{c}{k}" for k, c in enumerate(seq.upper(), 1)]
        assert [text_of(b) for b in bases] == list(seq.upper())
        ids = {b.shape_id: k for k, b in enumerate(bases)}
        connectors = [s for s in shapes if s.shape_type == MSO_SHAPE_TYPE.LINE]
        backbone = [c for c in connectors if c.name.startswith("Backbone")]
        assert len(backbone) == len(seq) - 1
        for k, line in enumerate(backbone):
            start, end = glue(line)
            assert (ids[start[0]], ids[end[0]]) == (k, k + 1)
        for line in connectors:
            start, end = glue(line)
            assert start is not None and 0 <= start[1] < 8
            if line.name.startswith(("Pair", "Tetrad")):
                i, j = (int(v) - 1 for v in line.name.split()[1].split("-"))
                assert (ids[start[0]], ids[end[0]]) == (i, j)
        ends = [glue(c)[0][0] for c in connectors if c.name.endswith("' end")]
        assert [ids[e] for e in ends] == [0, len(seq) - 1]
        labels = [text_of(s) for s in shapes if s.name.endswith("' label")]
        assert labels == ["5'", "3'"]
        numbers = [text_of(s) for s in shapes if s.name.startswith("Position ")]
        assert numbers == [str(k) for k in range(10, len(seq) + 1, 10)]
        # No two bases overlap much (centres at least 3/4 of a diameter apart).
        centres = [(b.left + b.width / 2, b.top + b.height / 2) for b in bases]
        width = bases[0].width
        close = sum(1 for a in range(len(centres)) for b in range(a + 1, len(centres))
                    if (centres[a][0] - centres[b][0]) ** 2 + (centres[a][1] - centres[b][1]) ** 2
                    < (0.75 * width) ** 2)
        assert close == 0, name


def test_quadruplex_is_drawn_with_tetrad_bonds(deck):
    for number in (1, 4):
        group = next(s for s in deck.slides[number].shapes if s.name == "Structure")
        assert any(s.name.startswith("Tetrad") for s in group.shapes)
        assert not any(s.shape_type == MSO_SHAPE_TYPE.PICTURE for s in group.shapes)


def test_cards_of_one_sequence_share_one_scale(tmp_path):
    out = tmp_path / "all.pptx"
    run_cli("export", THREE_WAY, "--out", out, "--all")
    slides = Presentation(str(out)).slides
    assert len(slides) > 1
    widths = {next(s for s in slide.shapes if s.name == "Structure").shapes[-1].width
              for slide in slides}
    sizes = {b.width for slide in slides
             for b in next(s for s in slide.shapes if s.name == "Structure").shapes
             if b.name[0] in "ACGT" and b.name[1:].isdigit()}
    assert len(sizes) == 1 and widths
    energies = [float(text_of(list(s.shapes)[1]).split()[2].split("\u00a0")[0]) for s in slides]
    assert energies[0] == min(energies)


def letter_positions(svg_path):
    """Page positions of the one-letter base texts, in drawing order."""
    points = []
    for group in ET.parse(svg_path).getroot().iter(SVG + "g"):
        for e in group:
            if e.tag == SVG + "text" and "".join(e.itertext()).strip() in ("A", "C", "G", "T"):
                a, b, c, d, tx, ty = map(float, re.findall(r"[-\d.e]+", group.get("transform"))[:6])
                x, y = float(e.get("x")), float(e.get("y"))
                points.append((a * x + c * y + tx, b * x + d * y + ty))
    return points


def test_pages_of_one_sequence_share_one_scale(tmp_path):
    """The shorter backbone steps measure the same on every page of one sequence's cards."""
    _, lines, _ = run_cli("export", THREE_WAY, "--all", "--out", tmp_path / "all.svg")
    steps = []
    for path in lines[0]["written"]:
        points = letter_positions(path)
        assert len(points) == len(THREE_WAY)
        gaps = sorted(((p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2) ** 0.5
                      for p, q in zip(points, points[1:]))
        steps.append(gaps[len(gaps) // 5])
    assert len(steps) > 1 and max(steps) <= min(steps) * 1.02, steps


@pytest.mark.parametrize("size,expected", [("letter", "792 x 612 pts (letter)"),
                                           ("a4", "842 x 595 pts (A4)")])
def test_pdf_pages_are_vectors(tmp_path, size, expected):
    out = tmp_path / "structures.pdf"
    code, lines, err = run_cli("export", "-", "--out", out, "--page-size", size, *BUFFER,
                               stdin=FASTA)
    assert (code, lines, err) == (0, [{"written": [str(out)]}], "")
    info = subprocess.run(["pdfinfo", str(out)], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split(":", 1) for line in info.splitlines() if ":" in line)
    assert fields["Pages"].strip() == str(len(RECORDS))
    assert fields["Page size"].strip() == expected
    images = subprocess.run(["pdfimages", "-list", str(out)], capture_output=True, text=True,
                            check=True).stdout.splitlines()
    assert len(images) == 2, images  # the header only: no raster image on any page
    text = subprocess.run(["pdftotext", "-layout", str(out), "-"], capture_output=True, text=True,
                          check=True).stdout
    pages = text.split("\f")
    for page, (name, seq) in zip(pages, RECORDS):
        assert page.split()[0] == name and "Delta G: " in page and "Dot-bracket" in page
        assert seq[:40] in page
        assert "5'" in page and "3'" in page
    # Readable text: the metadata's and the sequence's words are at least 9 pt tall.
    boxes = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(out), "-"],
                           capture_output=True, text=True, check=True).stdout
    heights = {m[2]: float(m[1]) - float(m[0]) for m in
               re.findall(r'yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]+)</word>', boxes)}
    assert heights["Delta"] >= 9 and heights[RECORDS[0][1]] >= 9, heights


def test_png_pages_and_figures(tmp_path):
    from PIL import Image  # python-pptx depends on Pillow

    one = tmp_path / "one.png"
    _, lines, _ = run_cli("export", HAIRPIN, "--out", one)
    assert lines == [{"written": [str(one)]}]
    assert Image.open(one).size == (1600, 1000)

    target = tmp_path / "many" / "run.png"
    target.parent.mkdir()
    _, lines, _ = run_cli("export", HAIRPIN, QUADRUPLEX, THREE_WAY, "--out", target, "--format",
                          "png", *BUFFER)
    expected = [str(target.parent / f"run_{k:02d}.png") for k in (1, 2, 3)]
    assert lines == [{"written": expected}]
    assert sorted(os.listdir(target.parent)) == ["run_01.png", "run_02.png", "run_03.png"]

    # Drawing-only figures: tight, transparent, scaled by --dpi.
    sizes = {}
    for dpi in (96, 300):
        fig = tmp_path / f"fig{dpi}.png"
        run_cli("export", THREE_WAY, "--out", fig, "--drawing-only", "--dpi", dpi)
        image = Image.open(fig).convert("RGBA")
        sizes[dpi] = image.size
        assert image.getpixel((0, 0))[3] == 0
    assert sizes[96][0] < 1600
    assert abs(sizes[300][0] - sizes[96][0] * 300 / 96) <= 2


def test_svg_pages_and_figures(tmp_path):
    """Vector pages sized in pixels, every font with a generic fallback, 5'/3' labels."""
    target = tmp_path / "fig.svg"
    _, lines, _ = run_cli("export", HAIRPIN, THREE_WAY, "--out", target, *BUFFER)
    expected = [str(tmp_path / f"fig_{k:02d}.svg") for k in (1, 2)]
    assert lines == [{"written": expected}]
    for path, seq in zip(expected, [HAIRPIN, THREE_WAY]):
        root = ET.parse(path).getroot()
        assert (root.get("width"), root.get("height")) == ("1600px", "1000px")
        texts = ["".join(e.itertext()).strip() for e in root.iter(SVG + "text")]
        assert sorted(t for t in texts if len(t) == 1 and t in "ACGTU") == sorted(seq)
        assert "5'" in texts and "3'" in texts
        assert not list(root.iter(SVG + "image"))
        families = {e.get("font-family") for e in root.iter() if e.get("font-family")}
        assert families and all(f.endswith((", sans-serif", ", monospace")) for f in families)

    figure = tmp_path / "figure.svg"
    run_cli("export", HAIRPIN, "--out", figure, "--drawing-only")
    root = ET.parse(figure).getroot()
    width = float(root.get("width").removesuffix("px"))
    assert 50 < width < 1600
    assert not [e for e in root.iter(SVG + "rect") if e.get("fill") == "#ffffff"
                and float(e.get("width", 0)) >= width]


def test_a_bad_record_is_skipped(tmp_path):
    out = tmp_path / "some.pptx"
    fasta = f">good\n{HAIRPIN}\n>bad\nHELLO\n>also-good\n{THREE_WAY}\n"
    code, lines, err = run_cli("export", "-", "--out", out, stdin=fasta, check=False)
    assert code == 2
    assert lines[0]["index"] == 2 and lines[0]["name"] == "bad" and lines[0]["error"]
    assert lines[1] == {"written": [str(out)]}
    assert "1 of 3 records failed" in err
    titles = [text_of(s.shapes[0]) for s in Presentation(str(out)).slides]
    assert [t.split(" — ")[0] for t in titles] == ["good", "also-good"]

    # Nothing to write: exit 2, no file.
    code, lines, _ = run_cli("export", "HELLO", "--out", tmp_path / "none.pptx", check=False)
    assert code == 2 and len(lines) == 1 and "error" in lines[0]
    assert not (tmp_path / "none.pptx").exists()


def test_type_is_honoured(tmp_path):
    out = tmp_path / "rna.pptx"
    run_cli("export", "GGGAAACCC", "--out", out, "--type", "rna")
    assert "GGGAAACCC" in Presentation(str(out)).slides[0].notes_slide.notes_text_frame.text
    # A DNA-only letter in an RNA record fails that record.
    code, lines, _ = run_cli("export", "GGGTTTCCC", "--out", tmp_path / "x.pptx", "--type", "rna",
                             check=False)
    assert code == 2 and "error" in lines[0]


@pytest.mark.parametrize("ext", ["pptx", "pdf", "png", "svg"])
def test_failed_exports_leave_no_file(tmp_path, ext):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    code, lines, err = run_cli("export", HAIRPIN, "--out", blocker / f"out.{ext}", check=False)
    assert code == 1 and lines == [] and "cannot write" in err
    assert sorted(os.listdir(tmp_path)) == ["file"]


@pytest.mark.parametrize("args,message", [
    (["--out", "out.tiff"], "--format"),
    (["--out", "out.pptx", "--drawing-only"], "--drawing-only"),
    (["--out", "out.svg", "--drawing-only", "--dpi", "300"], "--dpi"),
])
def test_option_errors(tmp_path, args, message):
    args = [str(tmp_path / a) if a.startswith("out.") else a for a in args]
    code, _, err = run_cli("export", HAIRPIN, *args, check=False)
    assert code == 2 and message in err
    assert os.listdir(tmp_path) == []


def test_other_commands_do_not_load_qt():
    """Only tessarin-cli-draw links Qt; the command line itself stays Qt-free."""
    linked = subprocess.run(["ldd", CLI], capture_output=True, text=True, check=True).stdout
    assert "libQt" not in linked
    helper = os.path.join(os.path.dirname(CLI), "tessarin-cli-draw")
    assert "libQt6Gui" in subprocess.run(["ldd", helper], capture_output=True, text=True,
                                         check=True).stdout
