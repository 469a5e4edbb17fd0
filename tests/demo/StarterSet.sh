#!/usr/bin/env bash
# `tessel-content init` as a newcomer uses it: the starter set goes through exactly the commands
# its README lists (compile the tables, build the content, serve it over HTTPS, boot the client),
# with one table edited on the way, and the client boots, builds the edited tables and plays.
# The server takes a free port first, and init is told it. Usage: StarterSet.sh TESSEL
# TESSEL_TABLES TESSEL_CONTENT.
set -uo pipefail
tessel=$1
tables=$2
content=$3
work=$(mktemp -d)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.txt "$work"/starter/client.log; do
        [[ -s $f ]] && { echo "--- ${f##*/}" >&2; tail -c 4000 "$f" >&2; }
    done
    exit 1
}

dir=$work/starter
mkdir -p "$dir/site"
exec {serve_fd}< <(exec timeout 300 "$content" serve --root "$dir/site" --https --port 0 --ca-out "$dir/ca.pem" 2>&1)
server=$!
IFS= read -r -t 30 -u "$serve_fd" first || fail "serve printed nothing"
[[ $first =~ at\ https://127\.0\.0\.1:([0-9]+)$ ]] || fail "serve's first line: $first"
port=${BASH_REMATCH[1]}
cat <&"$serve_fd" >"$work/serve.txt" &

"$content" init "$dir" --port "$port" >"$work/init.txt" 2>&1 || fail "init failed"
[[ $(stat -c %a "$dir/launch-settings.json") == 600 ]] || fail "the launch settings are readable by others"
[[ $(stat -c %a "$dir/cipher-settings.json") == 600 ]] || fail "the cipher settings are readable by others"
# A second init into the same folder overwrites nothing.
"$content" init "$dir" --port "$port" >"$work/again.txt" 2>&1 && fail "a second init succeeded"
grep -q 'already exists' "$work/again.txt" || fail "the second init did not say why"

# The README's commands, from the starter folder. One row edited first: the newcomer's own table.
cd "$dir" || fail "no starter folder"
grep -q 'cipher-settings.json' README.md || fail "the starter README has no build command"
sed -i '/"Id": 1001,/s/"BaseAttack": 100,/"BaseAttack": 1100,/' tables/UnitConfigCategory.json
grep -q '"BaseAttack": 1100,' tables/UnitConfigCategory.json || fail "the table edit did not apply"
"$tables" compile tables -o content/Assets/Bundles/Config >"$work/compile.txt" 2>&1 || fail "compile failed"
"$content" build --content content --layout layout.json --out site/content --signing-key catalog-signing.key \
    --cipher-settings cipher-settings.json >"$work/build.txt" 2>&1 || fail "build failed"
grep -q 'warning' "$work/build.txt" && fail "build warned"
timeout 240 "$tessel" boot --settings launch-settings.json </dev/null >"$work/boot.txt" 2>&1
code=$?
[[ $code -eq 0 ]] || fail "boot exited with $code"
grep -q '^demo: 82 tables built$' "$work/boot.txt" || fail "the tables were not built"
grep -Eq '^demo: 5 waves, 25 monsters: ' "$work/boot.txt" || fail "no battle"
grep -q '^demo: failed' "$work/boot.txt" && fail "the game failed"
# The demo data gives unit 1001 an attack of 191; the edited row gives it more.
card=$(grep '^demo: card unit 1001 ' "$work/boot.txt")
[[ $card =~ attack:([0-9]+), ]] && ((BASH_REMATCH[1] > 191)) || fail "the edited table did not reach the game: $card"
grep -Eq '"GET /content/code\.bundle HTTP/1\.1" 200 [0-9]+$' "$work/serve.txt" || fail "serve logged no bundle request"
echo "ok: init, compile, build, serve and boot"
