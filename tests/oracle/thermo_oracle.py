"""ViennaRNA set-up shared by the differential tests of the `thermo` commands."""
import RNA

# A forced pair as `--force` enforces it: in every kind of loop.
FORCE = RNA.CONSTRAINT_CONTEXT_ALL_LOOPS | RNA.CONSTRAINT_CONTEXT_ENFORCE
# The canonical base pairs.
PAIRS = {("A", "U"), ("U", "A"), ("G", "C"), ("C", "G"), ("G", "U"), ("U", "G")}


def load(params):
    """Loads RNAlib's parameters for "dna" or "rna"; returns the CLI's name of the same set."""
    if params == "dna":
        RNA.params_load_DNA_Mathews2004()
        return "dna_mathews2004"
    RNA.params_load_RNA_Turner2004()
    return "rna_turner2004"


def model(temp, salt, gquad):
    md = RNA.md()
    md.temperature = temp
    md.salt = salt
    md.gquad = int(gquad)
    return md


def fold_compound(seq, temp, salt, gquad):
    """RNAlib's fold compound under the parameters loaded last."""
    return RNA.fold_compound(seq, model(temp, salt, gquad))


def random_sequence(rng, n, dna, g_rich=False):
    """n nucleotides, guanines three times as likely as the others when g_rich."""
    alphabet = "ACGT" if dna else "ACGU"
    return "".join(rng.choices(alphabet, weights=[1, 1, 3 if g_rich else 1, 1], k=n))
