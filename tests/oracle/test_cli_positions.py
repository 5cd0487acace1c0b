"""Positions typed in options are 1-based everywhere: nn --forbid, force --pair, thermo --force,
fold --prefer-unpaired."""
import pytest

from conftest import run_cli

HAIRPIN = "GGGGAAAACCCC"  # folds as ((((....)))) with pair 1-12 outermost (1-based)


def pairs_1based(dot):
    stack, out = [], set()
    for k, c in enumerate(dot, start=1):
        if c == "(":
            stack.append(k)
        elif c == ")":
            out.add((stack.pop(), k))
    return out


@pytest.mark.parametrize("backend", ["--reference", "--fast"])
def test_nn_forbid_takes_1_based_positions(backend):
    _, (free,), _ = run_cli("nn", HAIRPIN, backend)
    assert (1, 12) in pairs_1based(free["dot_bracket"])
    _, (refold,), _ = run_cli("nn", HAIRPIN, backend, "--forbid", "1,12")
    assert (1, 12) not in pairs_1based(refold["dot_bracket"])


@pytest.mark.parametrize("args,message", [
    (["nn", HAIRPIN, "--forbid", "0,12"], "--forbid: positions are 1-based with 1 <= I < J; got '0,12'"),
    (["nn", HAIRPIN, "--forbid", "5,5"], "--forbid: positions are 1-based with 1 <= I < J; got '5,5'"),
    (["nn", HAIRPIN, "--forbid", "1-12"], "--forbid: expects I,J (two 1-based positions); got '1-12'"),
    (["force", HAIRPIN, "--pair", "0,12"], "--pair: positions are 1-based with 1 <= I < J; got '0,12'"),
])
def test_malformed_positions_are_exit_2_before_any_work(args, message):
    code, out, err = run_cli(*args, check=False)
    assert code == 2 and out == [] and err.strip() == message


def test_position_beyond_a_record_fails_that_record_only():
    code, out, _ = run_cli("nn", HAIRPIN, "ACGTACGTACGTACGT", "--forbid", "1,14", check=False)
    assert code == 2
    assert out[0] == {"index": 1, "error": "--forbid 1,14 lies outside the 12-nt sequence"}
    assert out[1]["index"] == 2 and "dot_bracket" in out[1]


def test_force_pair_is_1_based_like_thermo_force():
    _, (forced,), _ = run_cli("force", "GGGAAACCCAGGGAAACCC", "--pair", "1,19")
    assert forced["dot_bracket"][0] == "(" and forced["dot_bracket"][18] == ")"
