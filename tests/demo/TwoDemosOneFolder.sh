#!/usr/bin/env bash
# Two `tessel demo` runs on one data folder: the second, started while the first runs, is refused at
# once with a message naming the folder and the first run's process; the first goes on to its end as
# if alone, and a later run finds everything the first left intact (it downloads nothing).
# Usage: TwoDemosOneFolder.sh TESSEL. Every run is bounded, so a hang fails the test.
set -uo pipefail
tessel=$1
source "$(dirname "$0")/DemoSupport.sh"

# The first run, read line by line as it writes; its exit code comes last.
exec 3< <(timeout 240 "$tessel" --data-dir "$data" demo </dev/null 2>&1; echo "exit code $?")
first=$data/run1.txt
: >"$first"
while IFS= read -r -u 3 line; do
    echo "$line" >>"$first"
    [[ $line == "tessel demo: "*" published as "* ]] && break
    [[ $line == "exit code "* ]] && fail "the first run ended before it published its content"
done
grep -q ' published as ' "$first" || fail "the first run wrote no publishing line"
kept=(catalog-signing.key secrets.json server.port)
before=$(cd "$data/demo" && sha256sum "${kept[@]}")

# The second run, while the first one serves and boots.
timeout 60 "$tessel" --data-dir "$data" demo </dev/null >"$data/run2.txt" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "the second run exited with $code, not 1"
expect "$data/run2.txt" "^tessel: error: the demo folder '$data/demo' is in use by another \`tessel demo\` run \(process [0-9]+\)"
grep -q 'published as' "$data/run2.txt" && fail "the second run built content"

while IFS= read -r -u 3 line; do
    echo "$line" >>"$first"
done
expect "$first" '^exit code 0$'
expect "$first" '^demo: 82 tables built$'
expect "$first" '^demo: 5 waves, 25 monsters: '
grep -q '^demo: failed' "$first" && fail "the first run's game reported a failure"
expect "$first" '^tessel demo: downloaded [1-9][0-9]* bundle bytes in 2 requests'
[[ $(cd "$data/demo" && sha256sum "${kept[@]}") == "$before" ]] || fail "the first run's keys or port changed"

# What the first run left is whole: the next run finds it all cached.
timeout 240 "$tessel" --data-dir "$data" demo </dev/null >"$data/run3.txt" 2>&1 || fail "the third run failed"
expect "$data/run3.txt" '^tessel demo: downloaded 0 bundle bytes in 0 requests: everything was cached'
echo "ok: the second run was refused at once, the first ran to its end undisturbed"
