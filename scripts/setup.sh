#!/usr/bin/env bash
# Idempotent set-up on Debian (bookworm): system packages, then the test oracles in a
# virtual environment under the build tree. A second run skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git python3 python3-venv
  qt6-base-dev qt6-svg-dev libgl-dev
  libfmt-dev libpcre2-dev libpugixml-dev
  libzip-dev zipcmp zipmerge ziptool zlib1g-dev
  libpoppler-cpp-dev libfreexl-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libcli11-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth fonts-inter fonts-jetbrains-mono fonts-dejavu-core
  poppler-utils
  librsvg2-bin help2man dpkg-dev
  minisign lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# Test oracles (never needed at run time).
VENV="$BUILD_DIR/venv"
STAMP="$VENV/.oracles-v4"
if [ ! -f "$STAMP" ]; then
  mkdir -p "$BUILD_DIR"
  python3 -m venv "$VENV"
  "$VENV/bin/pip" install -q --disable-pip-version-check \
    viennarna==2.7.2 seqfold==0.10.2 pytest openpyxl python-docx python-pptx xlwt snakemake
  touch "$STAMP"
fi

# What `pip install .` needs to build the Python package (scikit-build-core, nanobind) and to
# run it (numpy), kept as wheels so the package's tests build it without reaching an index.
WHEELHOUSE="$BUILD_DIR/wheelhouse"
WHEEL_STAMP="$WHEELHOUSE/.python-package-v1"
if [ ! -f "$WHEEL_STAMP" ]; then
  mkdir -p "$WHEELHOUSE"
  "$VENV/bin/pip" download -q --disable-pip-version-check --only-binary=:all: -d "$WHEELHOUSE" \
    "scikit-build-core>=0.10" "nanobind>=2.0" numpy
  touch "$WHEEL_STAMP"
fi
