"""`thermo layout` against RNA.simple_xy_coordinates and the fixed RNAlib outputs."""
import random

import pytest
import RNA

from conftest import reference_cases, run_cli

TOLERANCE = 1e-4


def random_structure(rng, length):
    """A balanced dot-bracket with hairpins of at least 3, helices of 1 to 8 pairs, and
    G-quadruplex marks sprinkled over the unpaired positions."""
    chars = ["."] * length
    pair_rate = rng.choice([0.05, 0.15, 0.3, 0.5])
    mark_rate = rng.choice([0.0, 0.0, 0.2])

    def fill(i, j):  # positions i .. j-1
        k = i
        while k < j:
            if j - k >= 5 and rng.random() < pair_rate:
                end = rng.randrange(k + 4, j)
                stack, target = 1, rng.randint(1, 8)
                while stack < target and end - k - 2 * stack - 1 >= 3:  # inner hairpin >= 3
                    stack += 1
                for s in range(stack):
                    chars[k + s], chars[end - s] = "(", ")"
                fill(k + stack, end - stack + 1)
                k = end + 1
            else:
                if rng.random() < mark_rate:
                    chars[k] = rng.choice("+~")
                k += 1

    fill(0, length)
    return "".join(chars)


def oracle(structure):
    # The module returns one extra trailing point past the last base.
    return [(c.X, c.Y) for c in RNA.simple_xy_coordinates(structure)][: len(structure)]


def layout(structure):
    _, out, _ = run_cli("thermo", "layout", structure)
    return out[0]


def assert_close(structure, got, expected):
    assert len(got) == len(structure) == len(expected), structure
    for k, ((x, y), (ex, ey)) in enumerate(zip(got, expected)):
        assert abs(x - ex) <= TOLERANCE and abs(y - ey) <= TOLERANCE, (structure, k, (x, y), (ex, ey))


def random_cases():
    rng = random.Random(20240607)
    lengths = [1, 2, 3, 4, 5, 6, 299, 300] + [rng.randint(1, 300) for _ in range(140)]
    return [random_structure(rng, n) for n in lengths]


@pytest.mark.parametrize("structure", random_cases())
def test_random_structures_match_the_module(structure):
    assert_close(structure, layout(structure), oracle(structure))


def test_fixed_reference_outputs():
    cases = reference_cases("thermo_layout")
    assert cases
    for case in cases:
        assert_close(case["structure"], layout(case["structure"]), case["xy"])


def test_gquadruplex_marks_are_laid_out_as_unpaired():
    marked = "((+++..~~~..+++))..~~.."
    plain = marked.replace("+", ".").replace("~", ".")
    assert layout(marked) == layout(plain)
    assert_close(marked, layout(marked), oracle(marked))


def test_empty_structure_has_no_points():
    assert layout("") == []


@pytest.mark.parametrize(
    "structure, message",
    [("(()", "unmatched '(' at positions [0]"), ("())", "unbalanced ')' at position 2")],
)
def test_unbalanced_brackets_are_argument_errors(structure, message):
    code, out, err = run_cli("thermo", "layout", structure, check=False)
    assert code == 2 and out == [] and message in err
