#!/usr/bin/env python3
"""Times `tessarin-cli update stage` of a 50 MB delta from the loopback HTTPS server, beside a
plain Python download of the same blobs (urllib + hashlib) over the same connection setup.

    python3 bench/update_stage_bench.py [--cli build/tessarin-cli] [--mb 50] [--files 10] [--runs 3]
"""
import argparse
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "updater", "loopback_server.py")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "tessarin-cli"))
    ap.add_argument("--mb", type=int, default=50)
    ap.add_argument("--files", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="tessarin-stage-bench-")
    www = os.path.join(tmp, "www")
    proc = subprocess.Popen([sys.executable, SERVER, "--workdir", os.path.join(tmp, "w"), "--root", www],
                            stdin=subprocess.PIPE)
    try:
        ready = os.path.join(tmp, "w", "ready.json")
        while not os.path.exists(ready):
            time.sleep(0.05)
        info = json.load(open(ready))
        base = f"https://localhost:{info['port']}"

        install = os.path.join(tmp, "install")
        os.makedirs(install)
        json.dump({"version": "1.0", "files": []}, open(os.path.join(install, "manifest.json"), "w"))
        size = args.mb * 1024 * 1024 // args.files
        files = []
        os.makedirs(os.path.join(www, "blobs"))
        for i in range(args.files):
            data = os.urandom(size)
            h = hashlib.sha256(data).hexdigest()
            open(os.path.join(www, "blobs", h), "wb").write(data)
            files.append({"path": f"_internal/part{i}.bin", "size": size, "sha256": h})
        mdir = os.path.join(www, "update", "tessarin", "manifest")
        os.makedirs(mdir)
        json.dump({"version": "2.0", "files": files}, open(os.path.join(mdir, "2.0.json"), "w"))
        latest = os.path.join(www, "update", "tessarin", "latest.json")
        json.dump({"version": "2.0", "expires": "2099-01-01T00:00:00Z"}, open(latest, "w"))
        # Signed with a throw-away key, trusted through the development override.
        key = os.path.join(tmp, "key")
        subprocess.run(["minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".sec"],
                       check=True, stdout=subprocess.DEVNULL)
        for doc in (latest, os.path.join(mdir, "2.0.json")):
            subprocess.run(["minisign", "-S", "-s", key + ".sec", "-m", doc], check=True,
                           stdout=subprocess.DEVNULL)
        public_line = open(key + ".pub").read().splitlines()[1]

        env = dict(os.environ, TESSARIN_UPDATE_ROOT=install, TESSARIN_UPDATE_BASE_URL=base,
                   TESSARIN_UPDATE_CA_FILE=info["ca"], TESSARIN_UPDATE_DEV="1",
                   TESSARIN_UPDATE_PUBLIC_KEY=public_line)
        ours = []
        for r in range(args.runs):
            env["LOCALAPPDATA"] = os.path.join(tmp, f"appdata{r}")
            t0 = time.perf_counter()
            subprocess.run([args.cli, "update", "stage", "--current", "1.0"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            ours.append(time.perf_counter() - t0)

        ctx = ssl.create_default_context(cafile=info["ca"])
        ref = []
        for r in range(args.runs):
            out = os.path.join(tmp, f"ref{r}")
            os.makedirs(out)
            t0 = time.perf_counter()
            for f in files:
                sha = hashlib.sha256()
                with urllib.request.urlopen(f"{base}/blobs/{f['sha256']}", context=ctx) as resp, \
                        open(os.path.join(out, f["sha256"]), "wb") as fh:
                    while chunk := resp.read(262144):
                        sha.update(chunk)
                        fh.write(chunk)
                assert sha.hexdigest() == f["sha256"]
            ref.append(time.perf_counter() - t0)

        total_mb = size * args.files / 1048576
        print(f"staging a {total_mb:.0f} MB delta in {args.files} files, best of {args.runs}:")
        print(f"  tessarin-cli update stage: {min(ours):.2f} s ({total_mb / min(ours):.0f} MB/s)")
        print(f"  python urllib + hashlib:   {min(ref):.2f} s ({total_mb / min(ref):.0f} MB/s)")
        print(f"  ratio ours / reference:    {min(ours) / min(ref):.2f}")
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
