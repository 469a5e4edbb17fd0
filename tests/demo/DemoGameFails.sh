#!/usr/bin/env bash
# `tessel demo` with tables the demo game cannot open its battle with (no strings for the cards'
# names): the game says why in its summary and the process exits with 1, not 0.
# Usage: DemoGameFails.sh TESSEL SOURCE_DIR.
set -uo pipefail
tessel=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp -r "$source/demo/content/tables" "$work/tables"
echo '[]' >"$work/tables/CharacterConfigCategory.json"
timeout 240 "$tessel" --data-dir "$work/data" demo --tables-dir "$work/tables" </dev/null >"$work/out.txt" 2>&1
code=$?
fail() {
    echo "FAIL: $*" >&2
    tail -c 4000 "$work/out.txt" >&2
    exit 1
}
[[ $code -eq 1 ]] || fail "exited with $code, not 1"
grep -q '^demo: failed: the battle could not open: ' "$work/out.txt" || fail "no failure line"
grep -q '^tessel demo: the client ran [0-9]* ms and exited with 1$' "$work/out.txt" || fail "no exit line"
echo "ok: the failed game ended the process with 1"
