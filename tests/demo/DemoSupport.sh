# Sourced by the demo tests: a scratch data folder removed at exit, `fail` (prints the runs' output and
# the client log, then exits 1) and `expect FILE PATTERN` (an extended regular expression).
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$data"/run*.txt "$data"/demo/client.log; do
        [[ -s $f ]] && { echo "--- ${f##*/}" >&2; tail -c 6000 "$f" >&2; }
    done
    exit 1
}

expect() {
    grep -Eq -- "$2" "$1" || fail "${1##*/} has no line matching: $2"
}
