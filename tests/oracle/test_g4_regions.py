"""Regions of marked dot-brackets against a second reading built on Python's re module."""
import random
import re

from conftest import run_cli

STRETCH = re.compile(r"[+~][+~.]*")
WHOLE = re.compile(r"([+~]{2,})(\.{1,7})([+~]{2,})(\.{1,7})([+~]{2,})(\.{1,7})([+~]{2,})")
MARK_RUN = re.compile(r"[+~]+")


def _region(text, offset):
    m = WHOLE.fullmatch(text)
    if not m:
        return None
    return {
        "start": offset + m.start(1),
        "end": offset + m.end(7),
        "tracts": [(offset + m.start(g), offset + m.end(g)) for g in (1, 3, 5, 7)],
        "loops": [(offset + m.start(g), offset + m.end(g)) for g in (2, 4, 6)],
    }


def expected_regions(structure):
    regions = []
    for s in STRETCH.finditer(structure):
        text = s.group(0).rstrip(".")
        whole = _region(text, s.start())
        if whole:
            regions.append(whole)
            continue
        tracts = list(MARK_RUN.finditer(text))
        if len(tracts) <= 4:
            continue
        windows = []
        for k in range(len(tracts) - 3):
            a, b = tracts[k].start(), tracts[k + 3].end()
            r = _region(text[a:b], s.start() + a)
            if r:
                windows.append(r)
        taken = []
        for r in sorted(windows, key=lambda r: (r["end"], r["start"])):
            if not taken or r["start"] >= taken[-1]["end"]:
                taken.append(r)
        regions.extend(sorted(taken, key=lambda r: r["start"]))
    return regions


def random_structure(rng):
    """Stretches of 3 to 9 tracts (some too short, some loops too long) between brackets."""
    parts = []
    for _ in range(rng.randint(1, 3)):
        parts.append(rng.choice(["", "..", "(((", "((..))", ")", "x"]))
        for k in range(rng.choice([3, 4, 4, 4, 5, 6, 8, 9])):
            if k:
                parts.append("." * rng.choice([1, 1, 2, 3, 5, 7, 8, 9]))
            parts.append("".join(rng.choice("+++~") for _ in range(rng.choice([1, 2, 2, 3, 3, 4]))))
        parts.append("." * rng.choice([0, 0, 1, 3]))
    return "".join(parts)


def _spans(items):
    return [(d["start"] - 1, d["end"]) for d in items]


def test_regions_agree_with_a_regex_reading_on_random_structures():
    rng = random.Random(99)
    with_regions = recovered = 0
    for _ in range(400):
        db = random_structure(rng)
        # Marks stand on guanines (a mark on another base is refused).
        seq = "".join("G" if c in "+~" else rng.choice("ACGT") for c in db)
        _, out, _ = run_cli("regions", db, "--sequence", seq)
        got = out[0]["regions"]
        exp = expected_regions(db)
        assert [(d["start_1based"] - 1, d["end_1based"]) for d in got] == [(r["start"], r["end"]) for r in exp], db
        for d, r in zip(got, exp):
            assert _spans(d["g_runs_1based"]) == r["tracts"], db
            assert _spans(d["loops_1based"]) == r["loops"], db
            assert d["tetrad_count"] == min(b - a for a, b in r["tracts"])
            assert d["g_run_sequences"] == [seq[a:b] for a, b in r["tracts"]]
            assert d["loop_sequences"] == [seq[a:b] for a, b in r["loops"]]
            assert d["matched_sequence"] == seq[r["start"]:r["end"]]
        report = out[0]["report"]
        if exp:
            assert report.splitlines()[0] == f"G-quadruplex regions (n={len(exp)}):"
            with_regions += 1
            recovered += any(len(MARK_RUN.findall(s.group(0))) > 4 and any(s.start() <= r["start"] < s.end() for r in exp)
                             for s in STRETCH.finditer(db))
        else:
            assert report == ""
    # The generator must reach both whole stretches and recovery from longer ones.
    assert with_regions > 100 and recovered > 30, (with_regions, recovered)


def test_report_and_errors_through_the_command_line():
    _, out, _ = run_cli("regions", "++..++...++..++", "--sequence", "GGTTGGTGTGGTTGG")
    assert out[0]["report"].split("\n") == [
        "G-quadruplex regions (n=1):",
        "  Region 1: positions 1-15, 2 tetrads, antiparallel",
        "    G-tracts:  GG @ 1-2   GG @ 5-6   GG @ 10-11   GG @ 14-15",
        "    Loops:     TT (2 nt)   TGT (3 nt)   TT (2 nt)",
        "    Sequence:  GGTTGGTGTGGTTGG",
    ]
    _, out, _ = run_cli("regions", "++..++...++..++", "--cation", "Na")
    assert (out[0]["regions"][0]["topology"], out[0]["regions"][0]["topology_confidence"]) == ("antiparallel", "high")
    assert len(out[0]["regions"][0]) == 8 and out[0]["report"] is None
    assert out[0]["regions"][0]["cation"] == "Na"
    code, out, err = run_cli("regions", "++..++...++..++", "--sequence", "GGT", check=False)
    assert code == 2 and out == [] and "sequence and structure must have equal length" in err
    code, _, _ = run_cli("regions", "++..++...++..++", "--cation", "Li", check=False)
    assert code == 2


def test_known_aptamers_through_the_command_line():
    _, out, _ = run_cli("known", "GGT TGG-TGT GGT TGG")
    assert out[0]["name"] == "TBA (HD1 / Renn thrombin aptamer)"
    assert list(out[0]) == ["name", "sequences", "target", "known_motif", "binding_state", "note", "aliases"]
    _, out, _ = run_cli("known", "TGGTTGGTGTGGTTGGA")
    assert out == [None]
