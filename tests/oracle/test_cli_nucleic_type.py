"""nn --type: a DNA sequence without T folds with the DNA table when the type says DNA; without
--type the reference folder infers the table from the letters, as the seqfold library does."""
import math
import random

import pytest
import seqfold

from conftest import run_cli

T_LESS_DNA = "GCGCAAAAGCGC"  # the application's default sequence: DNA, but no T


def library(seq, temp=37.0):
    structs = seqfold.fold(seq, temp)
    dg = round(sum(s.e for s in structs), 2)
    return seqfold.dot_bracket(seq, structs), dg if math.isfinite(dg) else None  # null: no structure


def ours(*args):
    _, out, _ = run_cli("nn", *args, "--precision", 17)
    return [(o["dot_bracket"], o["dg_kcal_mol"]) for o in out]


def test_t_less_dna_folds_with_the_dna_table_only_when_typed():
    (untyped,) = ours(T_LESS_DNA)
    (rna,) = ours(T_LESS_DNA, "--type", "rna")
    (dna,) = ours(T_LESS_DNA, "--type", "dna")
    assert untyped == rna == library(T_LESS_DNA)  # the letter rule picks RNA, like the library
    assert dna[0] == "((((....))))" and dna[1] != rna[1]


def test_typed_tables_match_the_library_where_its_letter_rule_agrees():
    rng = random.Random(17)
    dna = ["".join(rng.choice("ACGT") for _ in range(rng.randint(12, 45))) + "T" for _ in range(30)]
    rna = ["".join(rng.choice("ACGU") for _ in range(rng.randint(12, 45))) + "U" for _ in range(30)]
    assert ours(*dna, "--type", "dna") == [library(s) for s in dna]
    assert ours(*rna, "--type", "rna") == [library(s) for s in rna]


@pytest.mark.parametrize("seq,nucleic_type,message", [
    ("ACGUACGU", "dna", "sequence contains invalid characters for dna: U"),
    ("ACGTACGT", "rna", "sequence contains invalid characters for rna: T"),
])
def test_typed_letters_are_checked_like_fold(seq, nucleic_type, message):
    code, out, _ = run_cli("nn", seq, "--type", nucleic_type, check=False)
    assert code == 2 and out == [{"index": 1, "error": message}]


def test_t_less_dna_folds_with_the_dna_table_through_every_road():
    """The engines, the batch driver and the reference folder give a DNA request's nucleic
    type to the folder: the same energy as nn --type dna (quadsalt at 1 M Na+, where its salt
    term is zero), and not the RNA table's."""
    (dna,) = ours(T_LESS_DNA, "--type", "dna", "--temp", "25")
    (rna,) = ours(T_LESS_DNA, "--type", "rna", "--temp", "25")
    assert dna[1] != rna[1]
    roads = {
        "seqfold engine": run_cli("fold", T_LESS_DNA, "--engine", "seqfold", "--precision", 17)[1][0]["dg_kcal_mol"],
        "quadsalt at 1 M": run_cli("fold", T_LESS_DNA, "--na", 1, "--mg", 0, "--precision", 17)[1][0]["dg_kcal_mol"],
        "batch driver": run_cli("batch", "-", "--engine", "seqfold", "--precision", 17, stdin=f">a\n{T_LESS_DNA}\n")[1][0]["structures"][0]["dg_kcal_mol"],
    }
    assert roads == {road: dna[1] for road in roads}
