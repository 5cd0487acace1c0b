"""The motif scan against Python's own backtracking engine running the same two patterns."""
import random
import re

from conftest import run_cli

STRONG = re.compile(r"(?=((G{3,})([ACGTU]{1,7})(G{3,})([ACGTU]{1,7})(G{3,})([ACGTU]{1,7})(G{3,})))")
PERMISSIVE = re.compile(r"(?=((G{2,})([ACGTU]{1,7})(G{2,})([ACGTU]{1,7})(G{2,})([ACGTU]{1,7})(G{2,})))")


def _tier_matches(pattern, text):
    out = []
    for m in pattern.finditer(text):
        loops = [m.group(i) for i in (3, 5, 7)]
        if all(set(loop) == {"G"} for loop in loops):
            continue
        out.append({
            "start": m.start(),
            "end": m.start() + len(m.group(1)),
            "matched_sequence": m.group(1),
            "g_run_lengths": [len(m.group(i)) for i in (2, 4, 6, 8)],
            "loop_lengths": [len(loop) for loop in loops],
        })
    return out


def expected_motifs(sequence):
    text = sequence.upper()
    strong = [dict(m, tier="strong") for m in _tier_matches(STRONG, text)]
    permissive = []
    for m in _tier_matches(PERMISSIVE, text):
        if min(m["g_run_lengths"]) >= 3:
            continue
        if any(s["start"] <= m["start"] and m["end"] <= s["end"] for s in strong):
            continue
        permissive.append(dict(m, tier="permissive"))
    motifs = strong + permissive
    for m in motifs:
        m["quartet_count"] = min(m["g_run_lengths"])
    return sorted(motifs, key=lambda m: (m["start"], -m["quartet_count"]))


def g_rich_sequence(rng):
    """Runs of G of varied length between short mixed loops, sometimes lower case or with a gap."""
    parts = []
    for _ in range(rng.randint(2, 9)):
        parts.append("G" * rng.choice([1, 2, 2, 3, 3, 4, 5, 7]))
        parts.append("".join(rng.choice("ACGTTAG") for _ in range(rng.choice([0, 1, 1, 2, 3, 4, 6, 7, 8]))))
    seq = "".join(parts)
    roll = rng.random()
    if roll < 0.1:
        seq = seq.lower()
    elif roll < 0.2:
        seq = seq.replace("T", "U")
    elif roll < 0.25 and len(seq) > 4:
        i = rng.randrange(len(seq))
        seq = seq[:i] + "N" + seq[i + 1:]
    return seq


def _strip_topology(motifs):
    return [{k: v for k, v in m.items() if k not in ("topology", "topology_confidence")} for m in motifs]


def test_motifs_agree_with_python_re_on_random_g_rich_sequences():
    rng = random.Random(20240611)
    found_any = 0
    for _ in range(400):
        seq = g_rich_sequence(rng)
        _, out, _ = run_cli("motifs", seq)
        got = _strip_topology(out[0])
        assert got == expected_motifs(seq), seq
        found_any += bool(got)
    assert found_any > 150  # the generator must actually exercise the scan


def test_motif_topology_matches_the_region_classifier():
    """A motif's topology is the classifier's answer for its runs and loops; the same runs and
    loops written as a marked dot-bracket must give the same answer through the region path."""
    rng = random.Random(7)
    checked = 0
    while checked < 60:
        seq = g_rich_sequence(rng)
        _, out, _ = run_cli("motifs", seq)
        for m in out[0][:2]:
            runs, loops = m["g_run_lengths"], m["loop_lengths"]
            db = "".join("+" * runs[i] + ("." * loops[i] if i < 3 else "") for i in range(4))
            _, reg, _ = run_cli("regions", db)
            (region,) = reg[0]["regions"]
            assert (region["topology"], region["topology_confidence"]) == (m["topology"], m["topology_confidence"]), (seq, m)
            assert region["tetrad_count"] == m["quartet_count"]
            checked += 1


def test_documented_examples():
    cases = {
        "GGTTGGTGTGGTTGG": [(0, 15, "permissive", "antiparallel", "medium")],
        "GGGTTAGGGTTAGGGTTAGGG": [(0, 21, "strong", "hybrid", "medium")],
        "GGGAGGGAGGGAGGGAGGG": [(0, 19, "strong", "hybrid", "medium"), (4, 19, "strong", "parallel", "high")],
        "G" * 16: [],
    }
    for seq, expected in cases.items():
        _, out, _ = run_cli("motifs", seq)
        assert [(m["start"], m["end"], m["tier"], m["topology"], m["topology_confidence"]) for m in out[0]] == expected
