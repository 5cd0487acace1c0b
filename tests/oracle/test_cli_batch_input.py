"""batch reads FASTA (.fa, .fasta, .fna, gzip too, multi-line records, names from headers)
and standard input (FASTA or one sequence per line)."""
import gzip

import pytest

from conftest import run_cli

RECORDS = [("apt one", "GGGTTAGGGTTAGGGTTAGGG"), ("apt two", "GCGCAAAAGCGCAAGCTTGC"), ("apt three", "ACGTACGTTTACGTACGT")]
FASTA = "".join(f">{name}\n{seq[:10]}\n{seq[10:]}\n" for name, seq in RECORDS)


def by_name(lines):
    return {o["name"]: o["sequence"] for o in lines}


@pytest.mark.parametrize("filename,compress", [
    ("pool.fa", False), ("pool.fasta", False), ("pool.fna", False), ("pool.fa.gz", True), ("POOL.FASTA.GZ", True)])
def test_batch_reads_fasta_files(tmp_path, filename, compress):
    path = tmp_path / filename
    data = FASTA.encode()
    path.write_bytes(gzip.compress(data) if compress else data)
    code, out, err = run_cli("batch", path, "--motif", "off")
    assert code == 0, err
    assert by_name(out) == dict(RECORDS)
    assert all(o["ok"] for o in out)


@pytest.mark.parametrize("stdin", [FASTA, "\n".join(s for _, s in RECORDS) + "\n"], ids=["fasta", "lines"])
def test_batch_reads_standard_input(stdin):
    code, out, _ = run_cli("batch", "-", "--motif", "off", stdin=stdin)
    assert code == 0
    assert sorted(o["sequence"] for o in out) == sorted(s for _, s in RECORDS)


def test_batch_stdin_may_be_gzip(tmp_path):
    import subprocess
    from conftest import CLI
    proc = subprocess.run([CLI, "batch", "-", "--motif", "off"], input=gzip.compress(FASTA.encode()),
                          capture_output=True)
    assert proc.returncode == 0 and proc.stdout.count(b"\n") == 3


def test_a_bad_fasta_record_fails_alone_and_the_exit_status_says_so(tmp_path):
    path = tmp_path / "pool.fa"
    path.write_text(FASTA + ">empty\n>long\n" + "ACGT" * 300 + "\n")
    code, out, _ = run_cli("batch", path, "--motif", "off", check=False)
    assert code == 2
    failed = {o["name"]: o["error"] for o in out if not o["ok"]}
    assert set(failed) == {"empty", "long"}
    assert "sequence must not be empty" in failed["empty"] and "1200 nt > 200 nt limit" in failed["long"]


def test_missing_or_empty_fasta_is_exit_2(tmp_path):
    code, _, err = run_cli("batch", tmp_path / "none.fa", check=False)
    assert code == 2 and "file not found" in err
    (tmp_path / "blank.fa").write_text("\n\n")
    code, _, err = run_cli("batch", tmp_path / "blank.fa", check=False)
    assert code == 2 and "no sequences found" in err
