"""tessarin-cli export: the slide deck read back with python-pptx, the PDF with poppler's
pdfinfo and pdftotext, the PNG pages by size; failed exports leave no file."""
import os
import subprocess

import pytest
from pptx import Presentation
from pptx.enum.shapes import MSO_SHAPE, MSO_SHAPE_TYPE
from pptx.util import Emu, Inches, Pt

from conftest import CLI, run_cli

HAIRPIN = "GCGCAAAAGCGC"
QUADRUPLEX = "GGTTGGTGTGGTTGG"
THREE_WAY = "GCGGATCGAAAGATCCGCAAGCGGTCGAAAGACCGCAAGCGGCC"
SEQUENCES = [HAIRPIN, QUADRUPLEX, THREE_WAY]
BUFFER = ["--k", "0.1"]  # potassium, so the quadruplex folds as one

EDITABLE_FOOTNOTE = ("Editable PPTX: structure lines, bases, metadata, and sequence text are native "
                     "PowerPoint objects.")


def pair_indices(dot_bracket):
    """Pairs in the order in which they close."""
    stack, pairs = [], []
    for k, c in enumerate(dot_bracket):
        if c == "(":
            stack.append(k)
        elif c == ")":
            pairs.append((stack.pop(), k))
    return pairs


def text_of(shape):
    """The text as written: python-pptx reads line breaks as vertical tabs."""
    return shape.text_frame.text.replace("\v", "\n")


def centre(shape):
    return (shape.left + shape.width / 2, shape.top + shape.height / 2)


def close(a, b, tol=2):
    return abs(a[0] - b[0]) <= tol and abs(a[1] - b[1]) <= tol


@pytest.fixture(scope="module")
def deck(tmp_path_factory):
    out = tmp_path_factory.mktemp("deck") / "structures.pptx"
    _, lines, _ = run_cli("export", *SEQUENCES, "--out", out, *BUFFER)
    assert lines == [{"written": [str(out)]}]
    return Presentation(str(out))


def test_deck_size_and_layout(deck):
    assert deck.slide_width == Inches(13.333)
    assert deck.slide_height == Inches(7.5)
    assert len(deck.slide_layouts) == 7
    assert len(deck.slides) == 3
    for slide in deck.slides:
        assert slide.slide_layout == deck.slide_layouts[6]
        assert slide.slide_layout.name == "Blank"


@pytest.mark.parametrize("number", [0, 1, 2])
def test_slide_shapes_in_order(deck, number):
    slide = deck.slides[number]
    shapes = list(slide.shapes)
    title, metadata, *drawing, sequence, footnote = shapes

    # Texts.
    assert title.shape_type == MSO_SHAPE_TYPE.TEXT_BOX
    assert text_of(title)  # the first card's title
    assert (title.left, title.top, title.width, title.height) == (
        Inches(0.45), Inches(0.25), Inches(7.2), Inches(0.42))
    run_font = title.text_frame.paragraphs[0].runs[0].font
    assert run_font.size == Pt(20) and run_font.bold and run_font.name == "Arial"
    assert str(run_font.color.rgb) == "195F63"
    meta = text_of(metadata)
    assert meta.startswith("Delta G: ")
    assert "   |   Delta from MFE: 0.00 kcal/mol" in meta
    assert "K+: 0.1 M" in meta and "Engine: quadsalt" in meta
    assert footnote.text_frame.paragraphs[0].runs[0].font.size == Pt(9)

    seq_text = text_of(sequence)
    header, seq, blank, db_header, dot_bracket, *rest = seq_text.split("\n")
    assert header == f"Original sequence ({len(SEQUENCES[number])} nt)"
    assert seq == SEQUENCES[number] and blank == "" and db_header == "Dot-bracket"
    assert len(dot_bracket) == len(seq)
    if any(c in dot_bracket for c in "+~"):
        assert rest and rest[0] == "" and len(rest) > 2  # the quadruplex report
        # A quadruplex is drawn as its cartoon, one picture, and the footnote says so.
        assert text_of(footnote).startswith("G-quadruplex cartoon (")
        assert [d.shape_type for d in drawing] == [MSO_SHAPE_TYPE.PICTURE]
        return
    assert rest == []
    assert text_of(footnote) == EDITABLE_FOOTNOTE

    # The drawing: stubs, backbone, pair bonds, bases, end labels.
    n = len(seq)
    pairs = pair_indices(dot_bracket)
    connectors = drawing[: 2 + (n - 1) + len(pairs)]
    ovals = drawing[len(connectors): len(connectors) + n]
    labels = drawing[len(connectors) + n:]
    assert len(labels) == 2
    assert [text_of(t) for t in labels] == ["5'", "3'"]
    assert all(c.shape_type == MSO_SHAPE_TYPE.LINE for c in connectors)
    for k, oval in enumerate(ovals):
        assert oval.shape_type == MSO_SHAPE_TYPE.AUTO_SHAPE
        assert oval.auto_shape_type == MSO_SHAPE.OVAL
        assert text_of(oval) == seq[k].upper()
        assert abs(oval.width - Inches(0.21)) <= 1 and abs(oval.height - Inches(0.21)) <= 1
        assert str(oval.fill.fore_color.rgb) == "FFFFFF"
    centres = [centre(o) for o in ovals]
    stubs, backbone, bonds = connectors[:2], connectors[2: 2 + n - 1], connectors[2 + n - 1:]
    assert close((stubs[0].begin_x, stubs[0].begin_y), centres[0])
    assert close((stubs[1].begin_x, stubs[1].begin_y), centres[-1])
    for k, line in enumerate(backbone):
        assert close((line.begin_x, line.begin_y), centres[k])
        assert close((line.end_x, line.end_y), centres[k + 1])
        assert line.line.width == Pt(1.0)
    for (i, j), line in zip(pairs, bonds):
        assert close((line.begin_x, line.begin_y), centres[i])
        assert close((line.end_x, line.end_y), centres[j])
        assert str(line.line.color.rgb) in ("CC1F1F", "1F6ECC")
    # Every base lies in the drawing area.
    for x, y in centres:
        assert Inches(0.55) <= x <= Inches(0.55 + 8.25)
        assert Inches(1.82) <= y <= Inches(1.82 + 5.15)


def test_quadruplex_slide_reports_its_quadruplex(deck):
    seq_text = text_of(list(deck.slides[1].shapes)[-2])
    assert "+" in seq_text.split("\n")[4]


def test_pdf_pages(tmp_path):
    out = tmp_path / "structures.pdf"
    _, lines, _ = run_cli("export", *SEQUENCES, "--out", out, *BUFFER)
    assert lines == [{"written": [str(out)]}]
    info = subprocess.run(["pdfinfo", str(out)], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split(":", 1) for line in info.splitlines() if ":" in line)
    assert fields["Pages"].strip() == "3"
    assert fields["Page size"].strip() == "792 x 612 pts (letter)"
    text = subprocess.run(["pdftotext", "-layout", str(out), "-"], capture_output=True, text=True,
                          check=True).stdout
    pages = text.split("\f")
    assert pages[0].split()[:2] == ["MFE", "[quadsalt]"]  # pdftotext folds the double space
    assert all("Delta G: " in p and "Dot-bracket" in p for p in pages[:3])
    assert HAIRPIN in pages[0] and QUADRUPLEX in pages[1] and THREE_WAY in pages[2]


def test_png_pages(tmp_path):
    from PIL import Image  # python-pptx depends on Pillow

    one = tmp_path / "one.png"
    _, lines, _ = run_cli("export", HAIRPIN, "--out", one)
    assert lines == [{"written": [str(one)]}]
    assert Image.open(one).size == (1600, 1000)

    target = tmp_path / "many" / "run.png"
    target.parent.mkdir()
    _, lines, _ = run_cli("export", *SEQUENCES, "--out", target, "--format", "png", *BUFFER)
    expected = [str(target.parent / f"run_{k:02d}.png") for k in (1, 2, 3)]
    assert lines == [{"written": expected}]
    assert sorted(os.listdir(target.parent)) == ["run_01.png", "run_02.png", "run_03.png"]
    assert all(Image.open(p).size == (1600, 1000) for p in expected)


def test_svg_pages(tmp_path):
    """One vector page per card: it parses as XML and every base is one text element."""
    import xml.etree.ElementTree as ET

    target = tmp_path / "fig.svg"
    _, lines, _ = run_cli("export", HAIRPIN, THREE_WAY, "--out", target, *BUFFER)
    expected = [str(tmp_path / f"fig_{k:02d}.svg") for k in (1, 2)]
    assert lines == [{"written": expected}]
    for path, seq in zip(expected, [HAIRPIN, THREE_WAY]):
        root = ET.parse(path).getroot()
        texts = ["".join(e.itertext()).strip() for e in root.iter("{http://www.w3.org/2000/svg}text")]
        bases = [t for t in texts if len(t) == 1 and t in "ACGTU"]
        assert sorted(bases) == sorted(seq)
        assert not list(root.iter("{http://www.w3.org/2000/svg}image"))


def test_all_cards(tmp_path):
    out = tmp_path / "all.pptx"
    run_cli("export", THREE_WAY, "--out", out, "--all")
    slides = Presentation(str(out)).slides
    assert len(slides) > 1
    energies = [float(text_of(list(s.shapes)[1]).split()[2]) for s in slides]
    assert energies[0] == min(energies)


@pytest.mark.parametrize("ext", ["pptx", "pdf", "png", "svg"])
def test_failed_exports_leave_no_file(tmp_path, ext):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    code, lines, err = run_cli("export", HAIRPIN, "--out", blocker / f"out.{ext}", check=False)
    assert code == 1 and lines == [] and "cannot write" in err
    # A sequence that cannot fold fails before anything is written.
    code, _, err = run_cli("export", "HELLO", "--out", tmp_path / f"bad.{ext}", check=False)
    assert code != 0 and err
    assert sorted(os.listdir(tmp_path)) == ["file"]


def test_format_errors(tmp_path):
    code, _, err = run_cli("export", HAIRPIN, "--out", tmp_path / "out.tiff", check=False)
    assert code == 2 and "--format" in err
    assert os.listdir(tmp_path) == []


def test_other_commands_do_not_load_qt():
    """Only tessarin-cli-draw links Qt; the command line itself stays Qt-free."""
    linked = subprocess.run(["ldd", CLI], capture_output=True, text=True, check=True).stdout
    assert "libQt" not in linked
    helper = os.path.join(os.path.dirname(CLI), "tessarin-cli-draw")
    assert "libQt6Gui" in subprocess.run(["ldd", helper], capture_output=True, text=True,
                                         check=True).stdout
