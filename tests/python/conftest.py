"""Builds the wheel with `pip install .` into a fresh virtual environment (offline, from the
wheelhouse scripts/setup.sh fills) and makes the installed package importable here, beside the
oracles and the command line."""
import importlib.util
import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The command line as the differential tests run it (TESSARIN_CLI).
_spec = importlib.util.spec_from_file_location("oracle_conftest", os.path.join(ROOT, "tests", "oracle", "conftest.py"))
_oracle = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_oracle)
run_cli = _oracle.run_cli
BUILD = os.environ.get("TESSARIN_BUILD_DIR", os.path.join(ROOT, "build"))
VENV = os.path.join(BUILD, "python-package-venv")
WHEELHOUSE = os.environ.get("TESSARIN_WHEELHOUSE", os.path.join(BUILD, "wheelhouse"))


def install_package():
    subprocess.run([sys.executable, "-m", "venv", "--clear", VENV], check=True)
    python = os.path.join(VENV, "bin", "python")
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
    # Without the wheelhouse (set-up not run) pip reaches the index for them.
    source = ["--no-index", "--find-links", WHEELHOUSE] if os.path.isdir(WHEELHOUSE) else []
    subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", *source, ROOT],
                   check=True, env=env)
    return python


@pytest.fixture(scope="session")
def venv_python():
    return install_package()


@pytest.fixture(scope="session")
def tessarin(venv_python):
    """The package as installed in the fresh environment (same interpreter as this one)."""
    site = subprocess.run([venv_python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                          check=True, capture_output=True, text=True).stdout.strip()
    platlib = subprocess.run([venv_python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                             check=True, capture_output=True, text=True).stdout.strip()
    for path in {site, platlib}:
        sys.path.insert(0, path)
    import tessarin as module
    assert module.__file__.startswith(VENV), module.__file__
    return module
