#!/usr/bin/env bash
# The conventions every command-line tool keeps: a usage error exits with 2 and one line
# "<tool>: error: ..." naming the word at fault; --version prints "<tool> <version>"; --help lists
# the defaults; an expected network error is one plain line. Usage: ToolConventions.sh TESSEL TESSEL_TABLES TESSEL_CONTENT VERSION.
set -uo pipefail
tessel=$1
tables=$2
content=$3
version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# CODE EXPECTED-STDERR-LINE (fixed text, the only line on standard error) COMMAND...
usage_case() {
    local code=$1 line=$2
    shift 2
    "$@" >"$work/out" 2>"$work/err" </dev/null
    local rc=$?
    if [[ $rc -ne $code ]] || ! grep -Fqx -- "$line" "$work/err" || [[ $(wc -l <"$work/err") -ne 1 ]]; then
        echo "FAIL: ${*##*/}: exited with $rc, printed:" >&2
        cat "$work/err" >&2
        echo "expected $code and: $line" >&2
        failures=$((failures + 1))
    fi
}

content_names='build, keygen, config, serve, init'
usage_case 2 "tessel-content: error: unknown subcommand 'frobnicate' (one of: $content_names) (see tessel-content --help)" \
    "$content" frobnicate
usage_case 2 "tessel-content: error: missing subcommand (one of: $content_names) (see tessel-content --help)" "$content"
usage_case 2 "tessel-content: error: unknown option '--folder' (see tessel-content build --help)" \
    "$content" build --folder x
usage_case 2 "tessel-content: error: --ca-out requires --https (see tessel-content serve --help)" \
    "$content" serve --root "$work" --ca-out "$work/ca.pem"
usage_case 2 "tessel-tables: error: unknown subcommand 'compil' (one of: compile, check, dump, schema) (see tessel-tables --help)" \
    "$tables" compil
usage_case 2 "tessel: error: unknown subcommand 'frobnicate' (one of: demo, boot, showcase, net) (see tessel --help)" \
    "$tessel" frobnicate
usage_case 2 "tessel: error: unknown subcommand 'talk' (one of: connect, listen) (see tessel net --help)" \
    "$tessel" net talk
usage_case 2 "tessel: error: unexpected argument 'now' (see tessel showcase --help)" "$tessel" showcase now

# An expected network error is one line, without library source paths: a port in use.
exec {serve_fd}< <(exec timeout 60 "$content" serve --root "$work" --port 0)
server=$!
IFS= read -r -t 30 -u "$serve_fd" first
[[ $first =~ 127\.0\.0\.1:([0-9]+)$ ]] || { echo "FAIL: serve printed: $first" >&2; exit 1; }
busy=${BASH_REMATCH[1]}
usage_case 1 "tessel-content: error: Cannot serve on 127.0.0.1:$busy: Address already in use" \
    "$content" serve --root "$work" --port "$busy"
usage_case 1 "tessel: error: bind: Address already in use" "$tessel" net listen --framing ws --bind 127.0.0.1 "$busy"
kill "$server"
wait "$server" 2>/dev/null

for tool in "$tessel" "$tables" "$content"; do
    name=${tool##*/}
    out=$("$tool" --version 2>&1)
    [[ $? -eq 0 && $out == "$name $version" ]] || {
        echo "FAIL: $name --version printed: $out" >&2
        failures=$((failures + 1))
    }
done
# Defaults are shown in the help.
"$content" keygen --help | grep -Eq -- '--private TEXT=catalog-signing\.key' || {
    echo "FAIL: keygen --help shows no default" >&2
    failures=$((failures + 1))
}
"$tessel" showcase --help | grep -Eq -- '--fps INT.*=60' || {
    echo "FAIL: showcase --help shows no default" >&2
    failures=$((failures + 1))
}
[[ $failures -eq 0 ]] || exit 1
echo "ok: usage errors, versions and defaults"
