#!/usr/bin/env bash
# Runs one reader fuzzer for a fixed number of inputs over seeds made by make_seeds.py.
# Usage: run_fuzzer.sh FUZZ_BUILD_DIR NAME RUNS   (exit 77 = skipped: no fuzz build)
set -euo pipefail
build=$1 name=$2 runs=$3
bin="$build/fuzz_$name"
[ -x "$bin" ] || { echo "no fuzz build at $bin: skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tessarin-fuzz-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
# The test environment's Python can also write a real legacy workbook seed.
python=python3; [ -x "$build/../venv/bin/python3" ] && python="$build/../venv/bin/python3"
"$python" "$here/make_seeds.py" "$name" "$work/corpus"
# Leaks inside the system PDF library are not ours to chase.
leaks=1; [ "$name" = pdf ] && leaks=0
ASAN_OPTIONS="detect_leaks=$leaks:allocator_may_return_null=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "$bin" -runs="$runs" -seed=1 -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -timeout=20 -artifact_prefix="$work/artifacts/" "$work/corpus" 2>"$work/log" || {
  tail -n 60 "$work/log"; for a in "$work"/artifacts/*; do [ -e "$a" ] && { echo "reproducer: $a"; base64 "$a" | head -c 4000; }; done; exit 1; }
tail -n 3 "$work/log"
