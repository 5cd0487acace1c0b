"""Help that stands alone, and clear words for a mistyped command."""
import subprocess

import pytest

from conftest import CLI, run_cli

COMMANDS = ["fold", "subopt", "nn", "batch", "records", "hairpins", "g4folds", "bpp", "force",
            "motifs", "regions", "known", "thermo", "thermo mfe", "thermo eval", "thermo subopt",
            "thermo pf", "thermo layout"]
WITH_ENGINE = ["fold", "subopt", "batch", "bpp"]
MANY = ["fold", "subopt", "nn", "thermo mfe", "thermo pf"]


def help_text(command):
    proc = subprocess.run([CLI, *command.split(), "--help"], capture_output=True, text=True)
    assert proc.returncode == 0
    return proc.stdout


@pytest.mark.parametrize("command", COMMANDS)
def test_every_help_states_the_exit_statuses(command):
    text = help_text(command)
    assert "EXIT STATUS" in text and "  2  invalid arguments" in text


@pytest.mark.parametrize("command", WITH_ENGINE)
def test_help_of_engine_commands_lists_every_engine_key(command):
    text = help_text(command)
    for key in ("quadsalt", "seqfold", "viennarna", "viennarna+mg2"):
        assert f"\n  {key} " in text


@pytest.mark.parametrize("command", MANY)
def test_help_of_many_input_commands_describes_input_and_record_lines(command):
    text = help_text(command)
    assert "FASTA" in text and "index" in text and "1-based" in text and '"error"' in text


@pytest.mark.parametrize("command,fields", [
    ("fold", ["dg_kcal_mol", "kcal/mol", "g4_motifs", "0-based", "suboptimal_folds"]),
    ("nn", ["37 °C", "--type", "0-based", "backend_used"]),
    ("batch", [".fa", ".fasta", ".fna", "gzip", "conserved_positions", "0-based", "--format tsv"]),
    ("bpp", ["1-based", "probability"]),
    ("thermo mfe", ["37 °C", "ViennaRNA"]),
    ("fold", ["25 °C"]),
])
def test_help_names_output_fields_units_and_defaults(command, fields):
    text = help_text(command)
    for f in fields:
        assert f in text, f


@pytest.mark.parametrize("command,fields", [
    ("hairpins", ["INPUT", "SEQ", "kcal/mol", "delta_from_mfe_kcal_mol"]),
    ("g4folds", ["INPUT", "SEQ", "kcal/mol", "cation correction"]),
    ("bpp", ["INPUT", "SEQ", "kcal/mol", "0..1"]),
    ("force", ["INPUT", "SEQ", "kcal/mol", "1-based"]),
    ("regions", ["INPUT", "STRUCTURE", "1-based", "inclusive", "high, medium or low"]),
    ("thermo eval", ["INPUT", "kcal/mol"]),
    ("thermo subopt", ["INPUT", "kcal/mol"]),
    ("thermo layout", ["INPUT", "STRUCTURE"]),
    ("thermo pf", ["INPUT", "ensemble_energy", "kcal/mol", "1-based"]),
    ("export", ["INPUT", "pptx", "slide", "page", "out_01.png", "svg", '"written"']),
    ("g4export", ["INPUT", ".json", "region_index", "start_1based", "loop1_len", "report"]),
])
def test_single_input_commands_describe_input_fields_and_units(command, fields):
    text = help_text(command)
    for f in fields:
        assert f in text, f


@pytest.mark.parametrize("args,where", [(["nosuchcmd"], "tessarin-cli"), (["thermo", "nosuch"], "tessarin-cli thermo")])
def test_unknown_command_says_so(args, where):
    code, out, err = run_cli(*args, check=False)
    assert code == 2 and out == []
    assert err.startswith(f"{where}: unknown command '{args[-1]}'")


@pytest.mark.parametrize("sequence,shown", [("AC\x01GT", "\\x01"), ("AC\x7fGT", "\\x7f"), ("ACGT\u0085N", "N")])
def test_non_printable_invalid_characters_are_shown_escaped(sequence, shown):
    code, out, _ = run_cli("fold", "-", stdin=sequence + "\n", check=False)
    assert code == 2
    assert out[0]["error"] == f"sequence contains invalid characters for dna: {shown}"
