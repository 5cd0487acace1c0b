"""Shared fixtures for the differential tests: run tessarin-cli and read its JSON."""
import json
import os
import subprocess

import pytest

CLI = os.environ.get("TESSARIN_CLI", os.path.join(os.path.dirname(__file__), "../../build/tessarin-cli"))
DATA = os.environ.get("TESSARIN_DATA_DIR", os.path.join(os.path.dirname(__file__), "../../data"))


def run_cli(*args, stdin=None, check=True):
    """Runs tessarin-cli; returns (exit code, parsed JSON lines or None, stderr)."""
    proc = subprocess.run([CLI, *map(str, args)], input=stdin, capture_output=True, text=True)
    if check and proc.returncode != 0:
        raise AssertionError(f"tessarin-cli {' '.join(map(str, args))} failed ({proc.returncode}): {proc.stderr}")
    lines = [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]
    return proc.returncode, lines, proc.stderr


def pairs_of(structure, base=1):
    """The (i, j) pairs of a dot-bracket in closing order, numbered from `base`."""
    stack, out = [], []
    for pos, c in enumerate(structure, base):
        if c == "(":
            stack.append(pos)
        elif c == ")":
            out.append((stack.pop(), pos))
    return out


def record(line):
    """A result line without the keys that every command taking many inputs adds to it."""
    return {k: v for k, v in line.items() if k not in ("index", "name", "sequence")}


@pytest.fixture
def cli():
    return run_cli


def reference_cases(name):
    """The fixed RNAlib outputs in data/reference/<name>.jsonl."""
    path = os.path.join(DATA, "reference", name + ".jsonl")
    with open(path) as fh:
        return [json.loads(line) for line in fh if line.strip()]
