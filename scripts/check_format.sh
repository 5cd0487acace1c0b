#!/usr/bin/env bash
# Fails when clang-format (the repository's .clang-format) would change a tracked C or C++
# file; prints the offending lines. `clang-format -i FILE` applies the format.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || { echo "[format] $CLANG_FORMAT not found" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if ! "$CLANG_FORMAT" --dry-run --Werror "${files[@]}"; then
  echo "[format] clang-format would change the files above; run: clang-format -i FILE" >&2
  exit 1
fi
echo "[format] ${#files[@]} files formatted"
