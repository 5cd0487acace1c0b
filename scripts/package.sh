#!/usr/bin/env bash
# Builds everything and makes the Debian package (build/tessarin_<version>_<arch>.deb):
# the desktop application, tessarin-cli and the .xls reader under /usr/bin, the desktop
# entry, hicolor icons, the tessarin-cli man page, and the runtime dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
cpack -G DEB
ls -1 "$PWD"/tessarin_*.deb
