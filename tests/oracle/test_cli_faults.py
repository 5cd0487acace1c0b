"""Nothing lost under faults: a write that fails is exit 1 with the target and the system's
reason, and a file the program writes appears whole or not at all (the target untouched, no
temporary file left beside it)."""
import os
import subprocess
import tempfile

import pytest

from conftest import CLI

HAIRPIN = "GGGGAAACCCCATATGGGGAAACCCC"
TBA = ("GGTTGGTGTGGTTGG", "++..++...++..++")
FULL = "No space left on device"


def run_to(args, stdout, stdin=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run([CLI, *map(str, args)], input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, env=env, timeout=300)


# Commands whose standard output goes to a full device. Outputs small enough to sit in a
# stdio buffer show that the final flush is checked too.
STDOUT_COMMANDS = [
    ["version"],
    ["--help"],
    ["fold", "-"],
    ["fold", "--format", "ct", "-"],
    ["nn", "-"],
    ["subopt", "--delta", "1", "-"],
    ["thermo", "mfe", "-"],
    ["batch", "-"],
    ["records", "-"],
    ["g4export", TBA[1], "--sequence", TBA[0], "--out", "-"],
]


@pytest.mark.parametrize("args", STDOUT_COMMANDS, ids=lambda a: " ".join(a[:3]))
def test_full_standard_output_is_exit_1_with_the_reason(args):
    with open("/dev/full", "wb") as full:
        proc = run_to(args, full, stdin=(HAIRPIN + "\n").encode())
    err = proc.stderr.decode()
    assert proc.returncode == 1, err
    assert err.strip().splitlines()[-1] == f"cannot write standard output: {FULL}"


def test_many_records_stop_at_the_first_failed_line():
    with open("/dev/full", "wb") as full:
        proc = run_to(["nn", "-"], full, stdin=("ACGTACGTACGT\n" * 1000).encode())
    assert proc.returncode == 1
    assert proc.stderr.decode().count(FULL) == 1


@pytest.mark.parametrize("args", [
    ["batch", "-", "--out", "/dev/full"],
    ["bpp", HAIRPIN, "--dot-plot", "/dev/full"],
    ["g4export", TBA[1], "--sequence", TBA[0], "--out", "/dev/full.json"],
], ids=["batch", "bpp", "g4export"])
def test_full_device_as_a_file_target(args, tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full on this system")
    if args[0] == "g4export":
        # The extension decides the format, so the device is reached through a link.
        link = tmp_path / "regions.json"
        os.symlink("/dev/full", link)
        args = args[:-1] + [str(link)]
    proc = run_to(args, subprocess.PIPE, stdin=(HAIRPIN + "\n").encode())
    assert proc.returncode == 1 and proc.stdout == b""
    assert FULL in proc.stderr.decode()


# ---- A full disk: a small tmpfs, mounted where the tests run as root ----

@pytest.fixture
def full_disk():
    """A tmpfs filled to the last byte, with an old file that must survive every failure."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    root = tempfile.mkdtemp(prefix="tessarin-full-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", root],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        os.rmdir(root)
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
    try:
        with open(os.path.join(root, "old.svg"), "w") as fh:
            fh.write("old")
        fd = os.open(os.path.join(root, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\0" * 512) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        yield root
    finally:
        subprocess.run(["umount", root], check=False)
        os.rmdir(root)


FILE_WRITERS = [
    ["export", HAIRPIN, "--out", "{d}/x.pdf"],
    ["export", HAIRPIN, "--out", "{d}/x.pptx"],
    ["export", HAIRPIN, "--out", "{d}/x.png"],
    ["export", HAIRPIN, HAIRPIN, "--out", "{d}/x.svg"],
    ["export", HAIRPIN, "--out", "{d}/old.svg"],
    ["g4cartoon", TBA[1], "--sequence", TBA[0], "--out", "{d}/x.png"],
    ["g4cartoon", TBA[1], "--sequence", TBA[0], "--out", "{d}/old.svg"],
    ["g4export", TBA[1], "--sequence", TBA[0], "--out", "{d}/x.json"],
    ["batch", "-", "--out", "{d}/x.jsonl"],
    ["bpp", HAIRPIN, "--dot-plot", "{d}/x.tsv"],
]


@pytest.mark.parametrize("args", FILE_WRITERS, ids=lambda a: " ".join(a[:1] + a[-1:]))
def test_full_disk_leaves_no_partial_file_and_the_old_one_whole(full_disk, args):
    before = sorted(os.listdir(full_disk))
    proc = run_to([a.format(d=full_disk) for a in args], subprocess.PIPE,
                  stdin=(HAIRPIN + "\n").encode())
    err = proc.stderr.decode()
    assert proc.returncode == 1, err
    assert proc.stdout == b"" and FULL in err and "cannot write " + full_disk in err
    assert sorted(os.listdir(full_disk)) == before
    with open(os.path.join(full_disk, "old.svg")) as fh:
        assert fh.read() == "old"
