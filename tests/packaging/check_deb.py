"""Builds the Debian package with CPack from a finished build tree, extracts it and checks
what a user's system gets: the programs, the desktop entry, the hicolor icons, the man page,
the documentation (copyright, changelog) and the declared runtime dependencies; that the
packaged program leaves updates to the package manager and carries no Windows applier; and
that lintian reports neither errors nor warnings.

Usage: check_deb.py BUILD_DIR"""
import glob
import gzip
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def png_size(path):
    with open(path, "rb") as fh:
        head = fh.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def main(build_dir):
    cache = open(os.path.join(build_dir, "CMakeCache.txt")).read()
    gui = "TESSARIN_GUI:BOOL=ON" in cache
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["cpack", "-G", "DEB", "-B", tmp, "--config",
                        os.path.join(build_dir, "CPackConfig.cmake")],
                       check=True, capture_output=True, text=True)
        (deb,) = glob.glob(os.path.join(tmp, "*.deb"))
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Section", "Description"):
            fields[name] = subprocess.run(["dpkg-deb", "-f", deb, name], check=True,
                                          capture_output=True, text=True).stdout.strip()
        check(fields["Package"] == "tessarin", f"package name {fields['Package']!r}")
        check(fields["Version"] == "0.6.7", f"version {fields['Version']!r}")
        check(fields["Section"] == "science", f"section {fields['Section']!r}")
        check(";" not in fields["Description"], "description holds list separators")
        depends = fields["Depends"]
        for lib in ["libc6", "libstdc++6", "libfmt", "libzip", "libpoppler-cpp", "libfreexl",
                    "zlib1g"] + (["libqt6widgets6", "libqt6svg6", "qt6-qpa-plugins"] if gui else []):
            check(lib in depends, f"Depends lacks {lib}: {depends!r}")

        root = os.path.join(tmp, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        usr = os.path.join(root, "usr")
        programs = ["tessarin-cli", "tessarin-xls-reader"] + (["tessarin"] if gui else [])
        for prog in programs:
            path = os.path.join(usr, "bin", prog)
            check(os.access(path, os.X_OK), f"/usr/bin/{prog} missing or not executable")
        out = subprocess.run([os.path.join(usr, "bin", "tessarin-cli"), "version"],
                             capture_output=True, text=True)
        check(out.returncode == 0 and json.loads(out.stdout) == {"version": "0.6.7"},
              "the packaged tessarin-cli does not run")

        # Updates come from the package manager: the built-in updater stays off, even with a
        # configured server in the environment, and nothing of the build tree is compiled in.
        env = dict(os.environ, TESSARIN_UPDATE_BASE_URL="https://updates.example.org",
                   TESSARIN_UPDATE_DEV="1")
        env.pop("TESSARIN_UPDATE_ROOT", None)
        for sub in (["check"], ["plan"], ["stage"]):
            res = subprocess.run([os.path.join(usr, "bin", "tessarin-cli"), "update", *sub],
                                 capture_output=True, text=True, env=env, timeout=60)
            check(res.returncode != 0 and "package manager" in res.stderr and res.stdout == "",
                  f"update {sub[0]} of the package: {res.returncode} {res.stderr!r}")
        check(os.path.isfile(os.path.join(usr, "share/tessarin/package-managed")),
              "package-managed marker missing")
        check(not os.path.exists(os.path.join(usr, "bin", "apply_update.ps1")),
              "the Windows applier is installed")
        source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        for prog in programs:
            with open(os.path.join(usr, "bin", prog), "rb") as fh:
                check(source_dir.encode() not in fh.read(),
                      f"{prog} has the source tree's path {source_dir} compiled in")

        doc = os.path.join(usr, "share/doc/tessarin")
        copyright_text = open(os.path.join(doc, "copyright")).read() \
            if os.path.exists(os.path.join(doc, "copyright")) else ""
        check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                        "copyright-format/1.0/"), "copyright file missing")
        changelog = os.path.join(doc, "changelog.gz")
        first = gzip.open(changelog, "rt").readline() if os.path.exists(changelog) else ""
        check(first.startswith("tessarin (0.6.7) "), f"changelog: {first!r}")

        found = shutil.which("lintian")
        check(found is not None, "lintian is not installed (scripts/setup.sh installs it)")
        if found:
            res = subprocess.run([found, "--fail-on", "error,warning", "--no-tag-display-limit",
                                  deb], capture_output=True, text=True, timeout=600)
            reported = [l for l in res.stdout.splitlines() if l[:2] in ("E:", "W:")]
            check(res.returncode == 0 and not reported,
                  "lintian: " + "\n".join(reported or [res.stdout + res.stderr]))

        for size in (16, 24, 32, 48, 64, 128, 256, 512):
            icon = os.path.join(usr, f"share/icons/hicolor/{size}x{size}/apps/tessarin.png")
            check(os.path.exists(icon) and png_size(icon) == (size, size), f"icon {size}x{size}")
        check(os.path.exists(os.path.join(usr, "share/icons/hicolor/scalable/apps/tessarin.svg")),
              "scalable icon")

        man = os.path.join(usr, "share/man/man1/tessarin-cli.1.gz")
        text = gzip.open(man, "rt").read() if os.path.exists(man) else ""
        check(".TH TESSARIN-CLI" in text and "batch" in text and "EXIT STATUS" in text,
              "man page missing or incomplete")
        check(os.path.exists(os.path.join(usr, "share/doc/tessarin/cli-fields.md")),
              "output field table missing")

        desktop = os.path.join(usr, "share/applications/tessarin.desktop")
        if gui:
            entry = open(desktop).read() if os.path.exists(desktop) else ""
            for line in ("[Desktop Entry]", "Type=Application", "Exec=tessarin", "Icon=tessarin"):
                check(line in entry.splitlines(), f"desktop entry lacks {line}")
            validate = subprocess.run(["sh", "-c", "command -v desktop-file-validate"],
                                      capture_output=True, text=True)
            if validate.returncode == 0:
                res = subprocess.run(["desktop-file-validate", desktop], capture_output=True,
                                     text=True)
                check(res.returncode == 0, "desktop-file-validate: " + res.stdout + res.stderr)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
