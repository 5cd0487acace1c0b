"""The reference folder (`nn --reference`) against the seqfold module on long sequences, where
the pruning of large interior loops and of multibranch splits does the most: the whole fold,
elements and labels included, must agree."""
import random

import pytest

from test_seqfold_reference import agrees, oracle, ours


def long_sequence(seed, n, alphabet):
    rng = random.Random(seed)
    return "".join(rng.choice(alphabet) for _ in range(n))


@pytest.mark.parametrize(
    "seed, n, alphabet, temp",
    [(1, 300, "ACGT", 37.0), (2, 400, "ACGT", 25.0), (3, 300, "ACGU", 37.0)],
)
def test_long_sequences_agree_with_seqfold(seed, n, alphabet, temp):
    seq = long_sequence(seed, n, alphabet)
    assert agrees(ours([seq], temp)[0], oracle(seq, temp))
