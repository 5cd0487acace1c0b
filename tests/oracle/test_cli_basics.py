"""The command-line contract shared by every command."""
from conftest import run_cli


def test_version_prints_program_version():
    code, out, _ = run_cli("version")
    assert code == 0 and out == [{"version": "0.6.7"}]


def test_unknown_command_is_an_argument_error():
    code, out, err = run_cli("no-such-command", check=False)
    assert code == 2 and out == [] and err
