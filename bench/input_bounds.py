#!/usr/bin/env python3
"""Memory and time of tessarin-cli on huge and hostile inputs.

Each case makes its input in a temporary folder, runs one command on it and reports the exit
status, the wall time, the peak resident memory of the command (from wait4) and that memory
as a share of the input's size, with the first line of the message on standard error. Every
case should be refused (exit 2, naming the file) in well under a second per 100 MB and in
memory well below the input's size, never by running out of memory.

    python3 bench/input_bounds.py [--cli build/tessarin-cli] [--mb 200] [--case NAME ...]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
import zipfile

SEQ = "GGGTTAGGGTTAGGGTTAGGGACGTACGTACGT"


def one_line(path, mb, prefix=b"", suffix=b"\n"):
    chunk = (b"ACGT" * 16384)
    with open(path, "wb") as fh:
        fh.write(prefix)
        for _ in range(mb * 16):
            fh.write(chunk)
        fh.write(suffix)


def make_txt(tmp, mb):
    path = os.path.join(tmp, "huge.txt")
    one_line(path, mb)
    return path


def make_csv(tmp, mb):
    path = os.path.join(tmp, "huge.csv")
    one_line(path, mb, prefix=b"name,sequence\nhuge,")
    return path


def make_tsv(tmp, mb):
    path = os.path.join(tmp, "huge.tsv")
    one_line(path, mb, prefix=b"name\tsequence\nhuge\t")
    return path


def make_docx(tmp, mb):
    """One paragraph holding one 20 Mnt run (or mb/10 of it for small runs)."""
    path = os.path.join(tmp, "huge.docx")
    letters = min(20, max(1, mb // 10)) * 1_000_000
    body = ('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.'
            'openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>'
            + "ACGT" * (letters // 4) + "</w:t></w:r></w:p></w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml", body)
    return path


def make_fasta(tmp, mb):
    path = os.path.join(tmp, "huge.fasta")
    rng = random.Random(7)
    line = "".join(rng.choice("ACGT") for _ in range(60)) + "\n"
    block = "".join(f">r{k}\n{line}" for k in range(1000)).encode()
    with open(path, "wb") as fh:
        for _ in range(max(1, (mb * 1_048_576 * 3 // 2) // len(block))):
            fh.write(block)
    return path


def make_random_fasta(tmp, mb):
    path = os.path.join(tmp, "noise.fasta")
    with open(path, "wb") as fh:
        fh.write(random.Random(11).randbytes(5 * 1_048_576))
    return path


CASES = {
    # name: (make the input, command with {path}, input fed on standard input)
    "txt one line": (make_txt, ["batch", "{path}"], None),
    "csv one line": (make_csv, ["batch", "{path}"], None),
    "tsv one line": (make_tsv, ["batch", "{path}"], None),
    "docx 20 Mnt": (make_docx, ["batch", "{path}"], None),
    "fasta 1.5x the byte cap": (make_fasta, ["batch", "{path}"], None),
    "random bytes .fasta": (make_random_fasta, ["batch", "{path}"], None),
    "yes SEQ | batch -": (None, ["batch", "-"], "endless"),
    "thermo --params /dev/zero": (None, ["thermo", "mfe", SEQ, "--params", "/dev/zero"], None),
}


def run_case(cli, args, stdin_kind):
    """(exit status, seconds, peak RSS in MiB, first stderr line)."""
    start = time.perf_counter()
    err_path = tempfile.mktemp()
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([cli, *args], stdin=subprocess.PIPE if stdin_kind else None,
                                stdout=subprocess.DEVNULL, stderr=err)
        if stdin_kind == "endless":
            line = (SEQ + "\n").encode() * 4096
            try:
                while proc.poll() is None:
                    proc.stdin.write(line)
            except (BrokenPipeError, OSError):
                pass
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    with open(err_path, "rb") as fh:
        first = fh.read().decode(errors="replace").strip().splitlines()[:1]
    os.unlink(err_path)
    return os.waitstatus_to_exitcode(status), seconds, usage.ru_maxrss / 1024, first[0] if first else ""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "tessarin-cli"))
    parser.add_argument("--mb", type=int, default=200, help="size of the one-line inputs")
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    args = parser.parse_args()
    print(f"{'case':28} {'exit':>4} {'seconds':>8} {'peak MiB':>9} {'peak/input':>10}  message")
    failures = 0
    for name in args.case or list(CASES):
        make, command, stdin_kind = CASES[name]
        with tempfile.TemporaryDirectory() as tmp:
            path = make(tmp, args.mb) if make else None
            size_mib = os.path.getsize(path) / 1_048_576 if path else float("nan")
            words = [w.format(path=path) for w in command]
            code, seconds, peak, message = run_case(args.cli, words, stdin_kind)
        share = f"{peak / size_mib:10.2f}" if path else f"{'-':>10}"
        print(f"{name:28} {code:>4} {seconds:8.2f} {peak:9.1f} {share}  {message[:90]}")
        failures += code != 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
