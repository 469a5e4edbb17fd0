#!/usr/bin/env bash
# `tessel demo > out.txt` at a terminal: standard output piped, standard error on the terminal (a
# pseudo-terminal made by script(1)). The terminal gets no information lines (only warnings and
# errors would reach it), the log file keeps every line, the output has the game's summary.
# Usage: ConsoleOnATerminal.sh TESSEL.
set -uo pipefail
tessel=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/out.txt "$work"/tty.txt; do
        [[ -s $f ]] && { echo "--- ${f##*/}" >&2; tail -c 3000 "$f" >&2; }
    done
    exit 1
}
command -v script >/dev/null || fail "script(1) is missing (bsdutils)"
printf -v command '%q --data-dir %q demo </dev/null >%q' "$tessel" "$work/data" "$work/out.txt"
timeout 240 script -qec "$command" /dev/null >"$work/tty.txt" </dev/null
code=$?
[[ $code -eq 0 ]] || fail "exited with $code"
grep -q '^demo: 82 tables built$' "$work/out.txt" || fail "no summary in the output"
grep -Eq 'limitNum|ET.MyEntry.Start|info' "$work/tty.txt" && fail "information lines reached the terminal"
grep -q 'limitNum' "$work/data/demo/client.log" || fail "the log file lacks the table hooks' lines"
grep -q 'ET.MyEntry.Start' "$work/data/demo/client.log" || fail "the log file lacks the client's lines"
echo "ok: warnings and errors only on the terminal, everything in the log file"
