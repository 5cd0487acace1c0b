"""tessarin-cli layout: the drawing coordinates, in backbone steps, and its errors."""
import math

import pytest


def points(cli, *args):
    _, lines, _ = cli("layout", *args)
    (out,) = lines
    assert set(out) == {"x", "y"}
    return list(zip(out["x"], out["y"]))


def test_hairpin_is_upright_in_backbone_steps(cli):
    db = "((((....))))"
    pts = points(cli, db)
    assert len(pts) == len(db)
    for k in range(len(pts) - 1):  # consecutive bases one backbone step apart
        assert math.dist(pts[k], pts[k + 1]) == pytest.approx(1.0, abs=1e-4)
    for i in range(4):  # pairs side by side, the stem vertical, the loop on top
        assert pts[i][1] == pytest.approx(pts[11 - i][1], abs=1e-6)
    assert pts[0][1] > pts[5][1]
    assert pts[0][0] < pts[-1][0]


def test_quadruplex_marks_take_the_cartoon_with_a_sequence(cli):
    db, seq = "+++.+++.+++.+++", "gggtgggtgggtggg"
    plain = points(cli, db)
    cartoon = points(cli, db, "--sequence", seq)
    assert plain == points(cli, "." * len(db))
    assert cartoon != plain
    # Run 0 stands in one column, three tiers read upward.
    assert cartoon[0][0] == pytest.approx(cartoon[2][0])
    assert cartoon[0][1] > cartoon[1][1] > cartoon[2][1]


@pytest.mark.parametrize(
    "args, message",
    [
        (["((..)"], "unmatched '('"),
        (["((x))"], "unsupported dot-bracket symbols"),
        (["((..))", "--sequence", "GGTT"], "lengths differ"),
    ],
)
def test_bad_input_exits_2_and_names_the_fault(cli, args, message):
    code, _, err = cli("layout", *args, check=False)
    assert code == 2
    assert message in err
