#!/usr/bin/env bash
# `tessel demo --trace FILE`: the boot is written as a Chrome trace that parses and holds the frames
# and the start sequence up to the loading screen closing, with nothing left beside it; a trace file
# in a folder that does not exist is refused before the client starts. Usage: DemoTrace.sh TESSEL.
set -uo pipefail
tessel=$1
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -s $data/run.txt ]] && { echo "--- run.txt" >&2; tail -c 6000 "$data/run.txt" >&2; }
    exit 1
}
command -v python3 >/dev/null || fail "python3 is needed to read the trace back"

timeout 30 "$tessel" --data-dir "$data" demo --trace "$data/missing/boot.json" </dev/null >"$data/refused.txt" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "a trace in a missing folder exited with $code"
grep -q -- '^tessel: error: --trace .*missing/boot.json: the folder .* does not exist$' "$data/refused.txt" ||
    fail "no error naming the missing folder: $(cat "$data/refused.txt")"
[[ -e $data/demo ]] && fail "the demo was built although the trace could not be written"

mkdir "$data/traces"
timeout 240 "$tessel" --data-dir "$data" demo --trace "$data/traces/boot.json" </dev/null >"$data/run.txt" 2>&1
code=$?
[[ $code -eq 0 ]] || fail "the traced run exited with $code"
[[ $(ls "$data/traces") == boot.json ]] || fail "the trace folder holds: $(ls "$data/traces")"
python3 - "$data/traces/boot.json" <<'PY' || fail "the trace does not hold the boot"
import json, sys
events = json.load(open(sys.argv[1]))["traceEvents"]
names = [e["name"] for e in events]
frames = [e for e in events if e["name"] == "Frame" and e["ph"] == "X"]
assert len(frames) > 10, "too few frames"
steps = [e["name"] for e in events if e["cat"] in ("boot", "frame-wait") and e["ph"] in ("b", "i")]
order = ["Start sequence", "Fetch the configuration document", "Content update",
         "Load and enter the code modules", "Loading screen closed"]
at = [steps.index(name) for name in order]
assert at == sorted(at), steps
assert sum(1 for e in events if e["name"] == "Load module from bytes") == 4, "not four module loads"
assert any(e["cat"] == "web" and e.get("args", {}).get("detail", "").endswith(".bundle") for e in events)
PY
echo "ok: the traced boot parses and holds its steps in order"
