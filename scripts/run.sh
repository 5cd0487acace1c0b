#!/usr/bin/env bash
# Set up, build and start the application. Extra arguments go to the program
# (the first one, unless it starts with "-", is the initial sequence).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec "${BUILD_DIR:-build}/tessarin" "$@"
