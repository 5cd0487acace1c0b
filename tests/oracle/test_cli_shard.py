"""batch --shard K/N folds one contiguous slice of the items in report order, with families
formed over the whole file; the shards' outputs concatenated equal the whole run's, and the
Snakemake workflow under workflows/batch/ joins them so."""
import os
import random
import subprocess
import sys

import pytest

from conftest import CLI, run_cli

WORKFLOW = os.path.join(os.path.dirname(__file__), "../../workflows/batch/Snakefile")


@pytest.fixture
def families_csv(tmp_path):
    """Three labelled families and ungrouped rows, one row too short to fold."""
    rng = random.Random(23)
    rows = ["Sequence,Label"]
    for label in ("1", "2", "3", ""):
        core = "".join(rng.choice("ACGT") for _ in range(10))
        for _ in range(rng.randint(4, 8)):
            flank = "".join(rng.choice("ACGT") for _ in range(rng.randint(4, 12)))
            rows.append(f"{flank}{core}{flank[::-1]},{label}")
    rows.append("ACG,2")
    path = tmp_path / "pool.csv"
    path.write_text("\n".join(rows) + "\n")
    return path


def batch_text(*args):
    proc = subprocess.run([CLI, "batch", *map(str, args)], capture_output=True, text=True)
    assert proc.returncode in (0, 2), proc.stderr  # 2: the shard holds the too-short row
    return proc.stdout


@pytest.mark.parametrize("fmt", ["jsonl", "tsv"])
@pytest.mark.parametrize("shards", [1, 3, 7])
def test_shards_concatenate_to_the_whole_run(families_csv, shards, fmt):
    whole = batch_text(families_csv, "--format", fmt)
    parts = [batch_text(families_csv, "--format", fmt, "--shard", f"{k}/{shards}")
             for k in range(1, shards + 1)]
    assert "".join(parts) == whole
    sizes = [p.count("\n") for p in parts]
    assert max(sizes) - min(sizes) <= 1 + (fmt == "tsv")  # even slices; tsv header in shard 1


def test_more_shards_than_items_leave_some_empty(families_csv):
    whole = batch_text(families_csv)
    n = whole.count("\n")
    parts = [subprocess.run([CLI, "batch", families_csv, "--shard", f"{k}/{n + 5}"], capture_output=True,
                            text=True).stdout for k in range(1, n + 6)]
    assert "".join(parts) == whole and parts.count("") == 5


@pytest.mark.parametrize("value", ["0/3", "4/3", "3", "1/0", "a/b", "1/100001", "-1/2"])
def test_bad_shard_is_exit_2(families_csv, value):
    code, out, err = run_cli("batch", families_csv, "--shard", value, check=False)
    assert code == 2 and out == []
    assert err.startswith("--shard: must be K/N, whole numbers with 1 <= K <= N <= 100000")


@pytest.mark.parametrize("shards", [1, 3, 7])
def test_snakemake_workflow_joins_the_shards(families_csv, tmp_path, shards):
    pytest.importorskip("snakemake")
    work = tmp_path / f"wf{shards}"
    work.mkdir()
    proc = subprocess.run(
        [sys.executable, "-m", "snakemake", "-s", os.path.abspath(WORKFLOW), "--cores", "2",
         "--directory", str(work), "--quiet",
         "--config", f"input={families_csv}", f"shards={shards}", f"cli={CLI}", "out=results",
         "options=--engine seqfold --motif off"],
        capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    joined = (work / "results" / "batch.jsonl").read_text()
    assert joined == batch_text(families_csv, "--engine", "seqfold", "--motif", "off")
    assert not (work / "results" / "shards").exists() or not any((work / "results" / "shards").iterdir())
