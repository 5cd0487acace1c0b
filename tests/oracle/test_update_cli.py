"""The update commands end to end against a loopback HTTPS server (tests/updater/loopback_server.py)
with a throw-away CA and metadata signed by a throw-away minisign key: manifest, check, plan, stage
(and Ctrl-C), apply."""
import hashlib
import json
import os
import signal
import ssl
import subprocess
import sys
import time
import urllib.parse
import urllib.request

import pytest

from conftest import CLI

SERVER = os.path.join(os.path.dirname(__file__), "..", "updater", "loopback_server.py")

OLD = {"Tessarin.exe": b"exe 1.0", "_internal/lib.dll": b"lib 1.0" * 1000, "_internal/gone.dll": b"old"}
NEW = {"Tessarin.exe": b"exe 2.0", "_internal/lib.dll": b"lib 2.0" * 1000, "_internal/extra/x.dat": b"x" * 50000}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    work = tmp_path_factory.mktemp("server")
    proc = subprocess.Popen([sys.executable, SERVER, "--workdir", str(work / "w"), "--root", str(work / "www")],
                            stdin=subprocess.PIPE)
    ready = work / "w" / "ready.json"
    for _ in range(600):
        if ready.exists():
            break
        time.sleep(0.05)
    info = json.loads(ready.read_text())
    info["root"] = work / "www"
    info["base"] = f"https://localhost:{info['port']}"
    yield info
    proc.stdin.close()
    proc.wait(timeout=10)


@pytest.fixture(scope="module")
def signing_key(tmp_path_factory):
    """A throw-away minisign key pair: (secret key path, public-key line)."""
    work = tmp_path_factory.mktemp("key")
    subprocess.run(["minisign", "-G", "-W", "-p", work / "k.pub", "-s", work / "k.sec"], check=True,
                   stdout=subprocess.DEVNULL)
    return work / "k.sec", (work / "k.pub").read_text().splitlines()[1]


def sha(data):
    return hashlib.sha256(data).hexdigest()


def write_tree(root, files):
    for path, data in files.items():
        p = root / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)


def manifest_of(files, version):
    return {"version": version,
            "files": [{"path": p, "size": len(d), "sha256": sha(d)} for p, d in sorted(files.items())]}


def tree_files(root):
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            full = os.path.join(dirpath, n)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if rel != "manifest.json":
                out[rel] = open(full, "rb").read()
    return out


@pytest.fixture
def env(server, signing_key, tmp_path):
    install = tmp_path / "install"
    write_tree(install, OLD)
    (install / "manifest.json").write_text(json.dumps(manifest_of(OLD, "1.0")))
    www = server["root"]
    manifest = manifest_of(NEW, "2.0")
    (www / "update" / "tessarin" / "manifest").mkdir(parents=True, exist_ok=True)
    (www / "update" / "tessarin" / "manifest" / "2.0.json").write_text(json.dumps(manifest))
    (www / "update" / "tessarin" / "latest.json").write_text(
        json.dumps({"version": "2.0", "notes": "n", "expires": "2099-01-01T00:00:00Z"}))
    for doc in ("latest.json", "manifest/2.0.json"):
        subprocess.run(["minisign", "-S", "-s", signing_key[0], "-m", www / "update" / "tessarin" / doc],
                       check=True, stdout=subprocess.DEVNULL)
    write_tree(www / "blobs", {sha(d): d for d in NEW.values()})
    e = dict(os.environ)
    e.update({"TESSARIN_UPDATE_ROOT": str(install), "LOCALAPPDATA": str(tmp_path / "appdata"),
              "TESSARIN_UPDATE_BASE_URL": server["base"], "TESSARIN_UPDATE_CA_FILE": server["ca"],
              "TESSARIN_UPDATE_DEV": "1", "TESSARIN_UPDATE_PUBLIC_KEY": signing_key[1]})
    e.pop("TESSARIN_UPDATE_CHANNEL", None)
    return {"env": e, "install": install, "manifest": manifest, "appdata": tmp_path / "appdata"}


def cli(env, *args):
    proc = subprocess.run([CLI, "update", *map(str, args)], env=env, capture_output=True, text=True)
    out = json.loads(proc.stdout) if proc.stdout.strip() else None
    return proc.returncode, out, proc.stderr


def test_manifest_of_a_folder(tmp_path):
    write_tree(tmp_path / "t", {**OLD, "edition.txt": b"lite", "update-staging/1/plan.json": b"{}"})
    code, out, _ = cli(os.environ, "manifest", tmp_path / "t", "--version", "1.0")
    assert code == 0
    assert out == manifest_of(OLD, "1.0")


def test_check_plan_stage_apply(env):
    e = env["env"]
    code, info, err = cli(e, "check", "--current", "1.0")
    assert code == 0, err
    assert info["version"] == "2.0" and info["notes"] == "n" and info["mandatory"] is False
    assert cli(e, "check", "--current", "2.0")[1] is None

    code, prepared, err = cli(e, "plan", "--current", "1.0")
    assert code == 0, err
    assert prepared["mode"] == "delta"
    assert [f["path"] for f in prepared["plan"]["download"]] == ["Tessarin.exe", "_internal/extra/x.dat",
                                                                 "_internal/lib.dll"]
    assert prepared["plan"]["delete"] == ["_internal/gone.dll"]
    assert prepared["total_download_bytes"] == 7 + 50000 + 7000

    code, staged, err = cli(e, "stage", "--current", "1.0")
    assert code == 0, err
    plan_path = staged["plan_path"]
    assert plan_path == str(env["appdata"] / "Tessarin" / "update-staging" / "2.0" / "plan.json")

    code, outcome, err = cli(e, "apply", plan_path, "--no-restart")
    assert code == 0, err
    assert outcome["ok"] is True and outcome["copied"] == 3 and outcome["deleted"] == 1
    assert tree_files(env["install"]) == NEW
    assert json.loads((env["install"] / "manifest.json").read_text()) == env["manifest"]


def test_refused_and_unconfigured_servers(env, server):
    e = dict(env["env"])
    e["TESSARIN_UPDATE_BASE_URL"] = "http://localhost:%d" % server["port"]
    code, out, err = cli(e, "check", "--current", "1.0")
    assert (code, out) == (1, None) and "refused" in err
    e["TESSARIN_UPDATE_BASE_URL"] = "https://localhost:%d" % server["rogue_port"]
    code, out, err = cli(e, "check", "--current", "1.0")
    assert (code, out) == (1, None) and "failed after 2 tries" in err
    e["TESSARIN_UPDATE_BASE_URL"] = "https://updates.EXAMPLE-CHANGE-ME.invalid"
    assert cli(e, "check", "--current", "1.0")[:2] == (0, None)
    # Signed by a key this program does not trust (the development key outside development mode).
    e = dict(env["env"], TESSARIN_UPDATE_DEV="0")
    code, out, err = cli(e, "check", "--current", "1.0")
    assert (code, out) == (1, None) and "trust" in err


def test_ctrl_c_cancels_staging_cleanly(env, server):
    e = env["env"]
    # The first blob is slow, so the interrupt arrives while it downloads.
    first = sha(NEW["Tessarin.exe"])
    query = urllib.parse.urlencode({"path": f"/blobs/{first}", "mode": "slow", "delay": "1.5", "count": "1"})
    ctx = ssl.create_default_context(cafile=server["ca"])
    urllib.request.urlopen(f"{server['base']}/_control?{query}", context=ctx).read()
    proc = subprocess.Popen([CLI, "update", "stage", "--current", "1.0"], env=e, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    time.sleep(0.7)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1
    assert "update cancelled by user" in err
    staging = env["appdata"] / "Tessarin" / "update-staging" / "2.0"
    assert not (staging / "plan.json").exists()
    # The blob in transfer was finished and verified; the others were never fetched.
    assert sorted(os.listdir(staging / "blobs")) == [first]


def test_apply_reports_a_bad_plan(env, tmp_path):
    code, outcome, err = cli(env["env"], "apply", tmp_path / "missing.json", "--no-restart")
    assert code == 1
    assert outcome["ok"] is False and "cannot read the plan" in outcome["error"]
