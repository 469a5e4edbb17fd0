#!/usr/bin/env bash
# `tessel demo` as a person runs it, but without a terminal (plain progress lines in a pipe): twice
# in a fresh data folder. Both runs boot the client against the demo server, and the game builds
# its tables, composes its cards, runs its waves and prints its summary; the first run downloads
# the bundles, the second finds everything cached and downloads nothing. Usage: RunDemo.sh TESSEL.
# Every run is bounded, so a hang fails the test instead of stalling the suite.
set -uo pipefail
tessel=$1
source "$(dirname "$0")/DemoSupport.sh"

# The second run asks for warnings only: the game's and the launcher's info lines go.
levels=("" "--log-level 3" "--log-level 4")
for run in 1 2; do
    timeout 240 "$tessel" --data-dir "$data" ${levels[$run]} demo </dev/null >"$data/run$run.txt" 2>&1
    code=$?
    [[ $code -eq 0 ]] || fail "run $run exited with $code"
    out=$data/run$run.txt
    expect "$out" '^demo: 82 tables built$'
    [[ $(grep -c '^demo: card ' "$out") -eq 4 ]] || fail "run $run: not four card lines"
    expect "$out" '^demo: 5 waves, 25 monsters: [0-9]+ stopped by the towers, [0-9]+ reached the end of the lane'
    grep -q '^demo: failed' "$out" && fail "run $run: the game reported a failure"
    expect "$out" '^demo: the loading screen closed [0-9]+ ms into the start sequence \([0-9]+ ms after the process started\)$'
    expect "$out" '^tessel demo: the client ran [0-9]+ ms and exited with 0$'
done
expect "$data/run1.txt" '^[0-9:.]+ info '
# What remains at info is the engine's own log (the bundle providers' start-up lines).
grep -E '^[0-9:.]+ info ' "$data/run2.txt" | grep -v ' Initialized$' && fail "run 2 logged info lines below --log-level 4"
expect "$data/run1.txt" '^tessel demo: downloaded [1-9][0-9]* bundle bytes in 2 requests'
expect "$data/run2.txt" '^tessel demo: downloaded 0 bundle bytes in 0 requests: everything was cached'
# The keys were made once: the second run published with the same ones.
[[ $(stat -c %a "$data/demo/catalog-signing.key") == 600 ]] || fail "the signing key is readable by others"
[[ $(stat -c %a "$data/demo/secrets.json") == 600 ]] || fail "the secrets are readable by others"
echo "ok: two runs, the second downloaded nothing"
