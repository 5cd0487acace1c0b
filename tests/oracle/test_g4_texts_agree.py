"""One structure, one story: the slide title's topology and cation, the slide's region report, the
`regions` report in the same buffer and the cation the energy model credits agree, and the
slide's 5' and 3' labels stand at the chain's first and last base."""
import math

import pytest
from pptx import Presentation

from conftest import run_cli

TBA = "GGTTGGTGTGGTTGG"
TEL = "AGGGTTAGGGTTAGGGTTAGGG"
PU22 = "TGAGGGTGGGTAGGGTGGGTAA"
HD22 = "AGTCCGTGGTAGGGCAGGTTGGGGTGACT"
# An 88-nt construct: random-looking flanks of 33 nt around the telomeric repeat.
CONSTRUCT = "ACTCATCTGTCAATCTCCACAGTACGTCATCAC" + TEL + "TCACTAACTCTCAGCATCTCAACGATCCTACAC"

WINDOW = {"na": 0.5, "mg": 0.01, "k": 0.005}  # the window's default buffer
K_ONLY = {"na": 0.0, "mg": 0.0, "k": 0.1}
NA_ONLY = {"na": 0.1, "mg": 0.0, "k": 0.0}
SYMBOL = {"K": "K⁺", "Na": "Na⁺", "Mg": "Mg²⁺", "Ca": "Ca²⁺"}

# (name, sequence, buffer, topology, cation). The cation is the largest term of the channel
# site's polynomial for the topology: Kd_Na/Kd_K is about 157 for antiparallel folds and about
# 3.2 for parallel and hybrid ones, so 5 mM K+ outweighs 0.5 M Na+ (0.5/157 = 3.2 mM) in an
# antiparallel fold but not in a parallel one (0.5/3.2 = 155 mM).
CASES = [
    ("tba-window", TBA, WINDOW, "antiparallel", "K"),
    ("tba-k", TBA, {"na": 0.5, "mg": 0.01, "k": 0.1}, "antiparallel", "K"),
    ("telomeric-na", TEL, NA_ONLY, "antiparallel", "Na"),
    ("telomeric-k", TEL, K_ONLY, "hybrid", "K"),
    ("pu22-window", PU22, WINDOW, "parallel", "Na"),
    ("pu22-k", PU22, K_ONLY, "parallel", "K"),
    ("hd22-window", HD22, WINDOW, "antiparallel", "K"),
    ("hd22-k", HD22, K_ONLY, "antiparallel", "K"),
    ("construct-window", CONSTRUCT, WINDOW, "antiparallel", "K"),
    ("construct-k", CONSTRUCT, K_ONLY, "hybrid", "K"),
]


def buffer_args(buffer):
    return [a for ion, value in buffer.items() for a in (f"--{ion}", value)]


def slides(tmp_path, sequences, buffer, *extra):
    out = tmp_path / "deck.pptx"
    fasta = "".join(f">s{k}\n{seq}\n" for k, seq in enumerate(sequences))
    run_cli("export", "-", "--out", out, "--all", *buffer_args(buffer), *extra, stdin=fasta)
    return Presentation(str(out)).slides


def text_of(shape):
    return shape.text_frame.text.replace("\v", "\n")


def title_parts(title):
    """(topology, cation symbol) of "name — MFE  ·  topology  ·  cation  [engine]"."""
    parts = [p.strip() for p in title.split("[")[0].split("·")]
    return (parts[1] if len(parts) > 1 else None), (parts[2] if len(parts) > 2 else None)


def report_regions(text):
    """[(topology, cation)] of every region of the slide's quadruplex report."""
    found = []
    for line in text.split("\n"):
        if line.startswith("  Region "):
            found.append([line.split(", ")[-1].split(" (")[0], None])
        elif line.startswith("    Cation:") and found:
            found[-1][1] = line.split()[1].rstrip("+").rstrip("2")
    return [tuple(r) for r in found]


@pytest.mark.parametrize("name,seq,buffer,topology,cation", CASES, ids=[c[0] for c in CASES])
def test_titles_reports_and_the_model_agree(tmp_path, name, seq, buffer, topology, cation):
    quadruplex_cards = 0
    for slide in slides(tmp_path, [seq], buffer):
        shapes = {s.name: s for s in slide.shapes}
        title = text_of(shapes["Title"])
        box = text_of(shapes["Sequence"])
        dot = box.split("Dot-bracket\n")[1].split("\n\n")[0].replace("\n", "")
        if "+" not in dot and "~" not in dot:
            continue
        regions = report_regions(box)
        title_topology, title_cation = title_parts(title)
        if not regions:  # marks that read as no region: the title names no topology either
            assert title_topology is None, title
            continue
        _, [reg], _ = run_cli("regions", dot, "--sequence", seq, *buffer_args(buffer))
        assert [(r["topology"], r["cation"]) for r in reg["regions"]] == regions
        if title_topology is None:  # "Suboptimal #k" names no topology
            continue
        quadruplex_cards += 1
        # The title speaks of the first region, as the report and the regions command do.
        assert (title_topology, title_cation) == (regions[0][0], SYMBOL[regions[0][1]]), (title, box)
        if title.split("— ")[1].startswith("MFE"):
            assert title_topology == topology, title
            assert title_cation == SYMBOL[cation], title
    assert quadruplex_cards >= 1, name


def test_regions_command_takes_a_buffer_or_a_cation_not_both():
    db, seq = "++..++...++..++", TBA
    _, [plain], _ = run_cli("regions", db, "--sequence", seq)
    assert plain["regions"][0]["cation"] is None
    assert "Cation:" not in plain["report"]
    _, [given], _ = run_cli("regions", db, "--sequence", seq, "--cation", "Na")
    assert given["regions"][0]["cation"] == "Na"
    code, _, err = run_cli("regions", db, "--cation", "Na", "--k", "0.1", check=False)
    assert code == 2 and "exclude each other" in err


def centre(shape):
    return (shape.left + shape.width / 2, shape.top + shape.height / 2)


def glued_start(connector):
    found = connector._element.xpath("./p:nvCxnSpPr/p:cNvCxnSpPr/a:stCxn")
    return int(found[0].get("id")) if found else None


@pytest.mark.parametrize("seq,buffer", [(CONSTRUCT, WINDOW), (CONSTRUCT, K_ONLY), (TBA, K_ONLY),
                                        (TEL, NA_ONLY)])
def test_slide_end_labels_stand_at_the_first_and_last_base(tmp_path, seq, buffer):
    n = len(seq)
    for slide in slides(tmp_path, [seq], buffer):
        group = {s.name: s for s in slide.shapes}["Structure"]
        shapes = {s.name: s for s in group.shapes}
        first = next(s for s in group.shapes if s.name == f"{seq[0]}1")
        last = next(s for s in group.shapes if s.name == f"{seq[-1]}{n}")
        for end, base, other in (("5'", first, last), ("3'", last, first)):
            label = centre(shapes[f"{end} label"])
            stub = shapes[f"{end} end"]
            # The stub leaves the end base and the label sits at its free end.
            assert glued_start(stub) == base.shape_id, end
            free_end = stub.end_x, stub.end_y
            if math.dist(free_end, centre(base)) < math.dist((stub.begin_x, stub.begin_y), centre(base)):
                free_end = stub.begin_x, stub.begin_y
            assert math.dist(label, free_end) < math.dist(label, centre(other)), end
            # Clearly nearer its own end than the other (0.1 in), also where the ends meet.
            assert math.dist(label, centre(base)) + 91440 < math.dist(label, centre(other)), end
