"""Pieces the thermodynamics library's comparisons with the viennarna module share: driving a
benchmark binary's file mode, the module's peak memory, and the rows of the ratio table."""
import os
import subprocess
import sys
import tempfile

TABLE_HEADER = (f"{'nt':>6} {'thermo s':>10} {'viennarna s':>12} {'time ratio':>11} "
                f"{'thermo KiB':>11} {'viennarna KiB':>14} {'memory ratio':>13}")


def best_times(seqs, repeat, run):
    """Sum over `seqs` of the best of `repeat` timings. run(seq) returns (seconds, value);
    the values (one per sequence, from its last run) come back with the sum."""
    total, values = 0.0, []
    for s in seqs:
        best, value = float("inf"), None
        for _ in range(repeat):
            seconds, value = run(s)
            best = min(best, seconds)
        total += best
        values.append(value)
    return total, values


def table_row(n, ours_s, theirs_s, ours_kib, theirs_kib):
    return (f"{n:>6} {ours_s:>10.3f} {theirs_s:>12.3f} {ours_s / theirs_s:>11.2f} "
            f"{ours_kib:>11} {theirs_kib:>14} {ours_kib / theirs_kib:>13.2f}")


def run_bench(bench, mode, seqs, dna, gquad, repeat=3, extra=()):
    """Runs `bench mode FILE` on the sequences, one per line of FILE; returns the summed best
    times, the per-sequence results and the peak resident set in KiB."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as fh:
        fh.write("\n".join(seqs) + "\n")
        path = fh.name
    try:
        args = [bench, mode, path, "--repeat", str(repeat), *extra]
        if dna:
            args.append("--dna")
        if gquad:
            args.append("--gquad")
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split("\n")
    finally:
        os.unlink(path)
    total, results, rss = 0.0, [], 0
    for line in out:
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "maxrss_kib":
            rss = int(parts[1])
        else:
            total += float(parts[1])
            results.append(float(parts[2]))
    return total, results, rss


def viennarna_rss(seq, dna, gquad, work):
    """Peak RSS (KiB) of a fresh interpreter running `work` (Python using the fold compound
    `fc` of `seq`) once."""
    code = (
        "import RNA, sys\n"
        f"{'RNA.params_load_DNA_Mathews2004()' if dna else ''}\n"
        f"md = RNA.md(); md.gquad = {int(gquad)}\n"
        "fc = RNA.fold_compound(sys.argv[1], md)\n"
        f"{work}\n"
        "print(next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith('VmHWM')))\n"
    )
    out = subprocess.run([sys.executable, "-c", code, seq], capture_output=True, text=True, check=True)
    return int(out.stdout.strip())
