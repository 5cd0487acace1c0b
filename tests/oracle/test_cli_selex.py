"""batch over the rounds of a simulated selection: reads counted after primer trimming and the
quality filter, clustered into families, ranked by enrichment, each family's top sequences
folded; the items carry counts, reads per million and enrichment, in JSON lines and TSV, and
shards of the run still concatenate to the whole."""
import csv
import io
import os
import subprocess
import sys

import pytest

from conftest import CLI, run_cli

SIMULATE = os.path.join(os.path.dirname(__file__), "../../bench/selex_simulate.py")


@pytest.fixture(scope="module")
def selection(tmp_path_factory):
    out = tmp_path_factory.mktemp("selection")
    subprocess.run([sys.executable, SIMULATE, out, "--reads-per-round", "4000", "--seed", "5"],
                   check=True, capture_output=True)
    design = dict(line.split("\t") for line in (out / "design.tsv").read_text().splitlines())
    rounds = [out / f"round{k}.fastq.gz" for k in (1, 2, 3)]
    args = [*rounds, "--trim-5", design["primer_5"], "--trim-3", design["primer_3"],
            "--min-quality", "20", "--cluster", "--max-families", "10", "--top", "2"]
    return design, rounds, args


def test_winners_rank_first_with_their_reads(selection):
    design, rounds, args = selection
    code, items, err = run_cli("batch", *args, "--sort", "enrichment")
    assert code == 0, err
    assert [item["index"] for item in items] == list(range(1, len(items) + 1))
    winners = {design[f"W{k}"] for k in range(1, 6)}
    # Each winner family's seed leads its family, and the five winner families come first.
    firsts = []
    for item in items:
        if item["family"] not in [f for f, _ in firsts]:
            firsts.append((item["family"], item))
    assert {item["sequence"] for _, item in firsts[:5]} == winners
    enrichments = [item["family_reads"]["enrichment"] for _, item in firsts]
    assert enrichments == sorted(enrichments, reverse=True)
    for item in items:
        assert len(item["rounds"]) == 3 and item["rounds"][0]["file"] == "round1.fastq.gz"
        assert item["count"] == item["rounds"][-1]["count"]
        assert item["rpm"] == item["rounds"][-1]["rpm"]
        assert item["family_reads"]["count"] >= item["count"]
    top = firsts[0][1]
    assert top["enrichment"] > 50 and top["name"] == "F1-1" and top["ok"]
    assert "round round1.fastq.gz: 4000 reads" in err and "clustered families" in err


def test_abundance_order_and_the_quality_filter(selection):
    _, _, args = selection
    _, items, err = run_cli("batch", *args)
    seeds = {}
    for item in items:
        seeds.setdefault(item["family"], item)
    counts = [item["family_reads"]["count"] for item in seeds.values() if item["family"] >= 0]
    assert counts == sorted(counts, reverse=True)
    dropped = int(err.split("kept (")[1].split(" below quality")[0])
    assert dropped > 100  # about one read in twenty is a bad one
    no_filter = [a for a in args if a not in ("--min-quality", "20")]
    _, _, err = run_cli("batch", *no_filter)
    assert "(0 below quality" in err


def test_tsv_columns_and_shards(selection):
    _, _, args = selection
    whole = subprocess.run([CLI, "batch", *map(str, args), "--format", "tsv"], capture_output=True,
                           text=True, check=True).stdout
    rows = list(csv.DictReader(io.StringIO(whole), delimiter="\t"))
    assert rows[0]["index"] == "1" and float(rows[0]["rpm"]) > 0 and rows[0]["family_enrichment"]
    parts = [subprocess.run([CLI, "batch", *map(str, args), "--format", "tsv", "--shard", f"{k}/3"],
                            capture_output=True, text=True, check=True).stdout for k in (1, 2, 3)]
    assert "".join(parts) == whole


def test_one_file_of_records_keeps_its_families(tmp_path):
    path = tmp_path / "lab.csv"
    path.write_text("Sequence,Count,Label\nGGTTGGTGTGGTTGG,5,3\nGGTTGGTGTGGTTGG,2,3\n"
                    "ACGTACGTACGTAAAA,4,\nACGTACGTACGTAAAT,1,\n")
    code, items, _ = run_cli("batch", path, "--cluster")
    assert code == 0
    assert [(i["family"], i["count"]) for i in items] == [(3, 7), (4, 4), (4, 1)]
    assert items[0]["enrichment"] is None and items[0]["rpm"] == pytest.approx(7e6 / 12, abs=0.01)


@pytest.mark.parametrize("extra, message", [
    (["--max-distance", "3"], "--cluster"),
    (["--min-quality", "100"], "--min-quality"),
    (["--sort", "size"], "--sort"),
])
def test_bad_selection_options_are_exit_2(selection, extra, message):
    _, rounds, _ = selection
    code, out, err = run_cli("batch", rounds[0], *extra, check=False)
    assert code == 2 and out == [] and message in err


def test_primers_that_match_nothing_leave_nothing_to_fold(selection):
    _, rounds, _ = selection
    code, out, err = run_cli("batch", rounds[0], "--trim-5", "CCCCCCCCCCCCCCCCCCCC", check=False)
    assert code == 2 and out == [] and "no reads left" in err


def test_snakemake_workflow_shards_a_selection(selection, tmp_path):
    pytest.importorskip("snakemake")
    _, rounds, args = selection
    options = " ".join(str(a) for a in args[len(rounds):])
    workflow = os.path.join(os.path.dirname(__file__), "../../workflows/batch/Snakefile")
    proc = subprocess.run(
        [sys.executable, "-m", "snakemake", "-s", os.path.abspath(workflow), "--cores", "2",
         "--directory", str(tmp_path), "--quiet", "--config",
         "input=" + " ".join(map(str, rounds)), "shards=3", f"cli={CLI}", "out=results",
         f"options={options}"],
        capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    whole = subprocess.run([CLI, "batch", *map(str, args)], capture_output=True, text=True,
                           check=True).stdout
    assert (tmp_path / "results" / "batch.jsonl").read_text() == whole


def test_unreadable_rounds_are_exit_2(selection, tmp_path):
    _, rounds, _ = selection
    cut = tmp_path / "cut.fastq"
    cut.write_text("@r\nACGT\n")
    for bad, message in ((tmp_path / "missing.fq", "file not found"),
                         (cut, "ended inside a FASTQ record near line 4")):
        code, out, err = run_cli("batch", rounds[0], bad, "--cluster", check=False)
        assert code == 2 and out == [] and message in err
