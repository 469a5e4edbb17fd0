#!/usr/bin/env bash
# `tessel net` as a person running servers uses it: a listener on a free port of 127.0.0.1 and a
# client that sends lines of standard input and prints the echoes. Usage: RunNetTool.sh TESSEL CASE,
# where CASE is text-FRAMING, hex-FRAMING (also hex-kcp and hex-ws), mismatch, short-inner, short-replies, refused
# or bad-address. Every
# wait is bounded, so a hang fails the case instead of stalling the run.
set -uo pipefail
tessel=$1
case=$2
work=$(mktemp -d)
listener=
cleanup() {
    [[ -n $listener ]] && kill "$listener" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL ($case): $*" >&2
    for f in "$work"/*; do
        [[ -s $f ]] && { echo "--- ${f##*/}" >&2; head -c 4000 "$f" >&2; }
    done
    exit 1
}

# Starts `tessel net listen --framing $1 ... 0` for one connection and sets $port from its first line.
start_listener() {
    local framing=$1 first
    shift
    # No --bind: the listener keeps to 127.0.0.1 unless told otherwise.
    exec {listen_fd}< <(exec timeout 60 "$tessel" net listen --framing "$framing" \
        --max-connections 1 "$@" 0 2>"$work/listen.err")
    listener=$!
    IFS= read -r -t 30 -u "$listen_fd" first || fail "the listener printed no first line"
    [[ $first =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)\ \($framing\)$ ]] || fail "first line: $first"
    port=${BASH_REMATCH[1]}
}

# The listener's remaining lines, once it has ended after its one connection.
listener_output() {
    timeout 30 cat <&"$listen_fd" >"$work/listen.out" || fail "the listener did not end"
    wait "$listener" || fail "the listener exited with $?"
    listener=
}

# Runs `tessel net connect` on $port (a ws:// URL when $scheme is ws) with standard input $1; sets
# $rc and writes connect.out/.err.
connect() {
    local input=$1 target=127.0.0.1:$port
    shift
    [[ ${scheme:-} == ws ]] && target="ws://$target/"
    printf '%b' "$input" | timeout 30 "$tessel" net connect --linger "${linger:-5000}" "$@" "$target" \
        >"$work/connect.out" 2>"$work/connect.err"
    rc=$?
}

# Compares file $1 with the expected lines after the rest, with every "channel <id> " (KCP listener:
# "connection <id> ") prefix cut off.
expect_lines() {
    local file=$1
    shift
    diff <(printf '%s\n' "$@") <(sed -E 's/^(channel|connection) [0-9]+ //' "$work/$file") >"$work/diff" ||
        fail "$file differs from what was expected"
}

# One framing: its options, the lines to send, and the packet lines printed for them (the client
# prints the echoes exactly as the listener prints the packets). The client stops at --replies: its
# linger is longer than its time-out, so a client that waited for the line to go quiet would fail.
framing_case() {
    local framing=$1 hex=$2 input options=() listen_options=() packets=() closed='closed: ERR_PeerDisconnect (100208)'
    if [[ $hex == hex ]]; then
        listen_options=(--hex)
        # A printable byte shows as hex too; a line that is not hex is refused, the others still go.
        input='00ff 10\nzz\n7E\n'
        options+=(--hex)
    else
        input='hello\n\nworld\n'
    fi
    case $framing in
    outer)
        options+=(--opcode 513)
        if [[ $hex == hex ]]; then
            packets=('packet opcode=513 length=5: 00 ff 10' 'packet opcode=513 length=3: 7e')
        else
            # One line larger than several receive chunks.
            long=$(head -c 20000 /dev/zero | tr '\0' 'x')
            input="hello\n\n$long\nworld\n"
            packets=('packet opcode=513 length=7: "hello"' 'packet opcode=513 length=2: ""'
                "packet opcode=513 length=20002: \"$long\"" 'packet opcode=513 length=7: "world"')
        fi
        ;;
    inner)
        options+=(--opcode 65535 --actor-id -1234567890123)
        if [[ $hex == hex ]]; then
            packets=('packet actor=-1234567890123 opcode=65535 length=13: 00 ff 10'
                'packet actor=-1234567890123 opcode=65535 length=11: 7e')
        else
            packets=('packet actor=-1234567890123 opcode=65535 length=15: "hello"'
                'packet actor=-1234567890123 opcode=65535 length=10: ""'
                'packet actor=-1234567890123 opcode=65535 length=15: "world"')
        fi
        ;;
    pomelo)
        if [[ $hex == hex ]]; then
            options+=(--type 5)
            packets=('packet type=PKG_KICK(5) length=3: 00 ff 10' 'packet type=PKG_KICK(5) length=1: 7e')
        else
            # The default type is PKG_DATA; a body of length 0 is a packet of its own.
            packets=('packet type=PKG_DATA(4) length=5: "hello"' 'packet type=PKG_DATA(4) length=0: ""'
                'packet type=PKG_DATA(4) length=5: "world"')
        fi
        ;;
    sproto)
        if [[ $hex == hex ]]; then
            packets=('packet length=3: 00 ff 10' 'packet length=1: 7e')
        else
            packets=('packet length=5: "hello"' 'packet length=0: ""' 'packet length=5: "world"')
        fi
        ;;
    ws | kcp)
        # Outer packets, one web-socket or KCP message each. The web-socket client ends by closing
        # its connection; the KCP client by telling the listener that it is done.
        [[ $hex == hex ]] || fail "only the hex case runs over $framing"
        options+=(--opcode 513)
        packets=('packet opcode=513 length=5: 00 ff 10' 'packet opcode=513 length=3: 7e')
        closed='closed: ERR_WebsocketRecvError (100220)'
        [[ $framing == kcp ]] && closed='closed by the peer: 0'
        ;;
    *) fail "unknown framing $framing" ;;
    esac

    start_listener "$framing" "${listen_options[@]}"
    scheme=$framing linger=60000 connect "$input" --framing "$framing" --replies ${#packets[@]} "${options[@]}"
    listener_output
    if [[ $hex == hex ]]; then
        [[ $rc == 1 ]] || fail "connect exited with $rc after a line that is not hex, expected 1"
        grep -qx 'not hex: zz' "$work/connect.err" || fail "no 'not hex: zz' on standard error"
    else
        [[ $rc == 0 ]] || fail "connect exited with $rc"
    fi
    expect_lines connect.out "${packets[@]}"
    # The KCP listener names connections by their conversation and prints the messages it echoes.
    local accepted='^channel [0-9]+ accepted from 127\.0\.0\.1:[0-9]+$' listened=("${packets[@]}")
    if [[ $framing == kcp ]]; then
        accepted='^connection [0-9]+ \(peer [0-9]+\) accepted from 127\.0\.0\.1:[0-9]+$'
        listened=("${packets[@]/#packet/message}")
    fi
    head -n 1 "$work/listen.out" | grep -Eq "$accepted" || fail "accept line: $(head -n 1 "$work/listen.out")"
    tail -n +2 "$work/listen.out" >"$work/listen.rest"
    expect_lines listen.rest "${listened[@]}" "$closed"
}

case $case in
text-* | hex-*)
    framing_case "${case#*-}" "${case%%-*}"
    ;;
mismatch)
    # An empty sproto packet (00 00) is an outer size below the minimum: the listener ends the
    # channel with the stream channel's receive error and the client sees the peer close.
    start_listener outer
    connect '\n' --framing sproto
    listener_output
    [[ $rc == 1 ]] || fail "connect exited with $rc, expected 1"
    grep -Eqx 'channel [0-9]+ error: ERR_PeerDisconnect \(100208\)' "$work/connect.err" ||
        fail "the client did not print ERR_PeerDisconnect (100208)"
    tail -n +2 "$work/listen.out" >"$work/listen.rest"
    expect_lines listen.rest 'closed: ERR_TChannelRecvError (100214)'
    ;;
short-inner)
    # Outer packets "hi" and "" read as inner framing make one 4-byte packet, too short to carry an
    # actor id and opcode: the listener reports that it cannot echo it and keeps the channel.
    start_listener inner
    linger=200 connect 'hi\n\n' --framing outer
    listener_output
    [[ $rc == 0 ]] || fail "connect exited with $rc"
    tail -n +2 "$work/listen.out" >"$work/listen.rest"
    expect_lines listen.rest 'packet actor=158056 opcode=0 length=4: ""' \
        'not echoed: an inner packet starts with its 8-byte actor id' 'closed: ERR_PeerDisconnect (100208)'
    ;;
short-replies)
    # Two replies asked for, one echo comes back: once the line goes quiet the client says how many
    # arrived and exits with 1.
    start_listener outer
    linger=300 connect 'hello\n' --framing outer --replies 2
    listener_output
    [[ $rc == 1 ]] || fail "connect exited with $rc, expected 1"
    grep -Fqx 'tessel: error: 1 of 2 replies arrived within 300 ms' "$work/connect.err" || fail "no short-replies line"
    expect_lines connect.out 'packet opcode=0 length=7: "hello"'
    ;;
refused)
    # A port that was just free: a listener's own, after it has gone. While it is there, a second
    # listener on it fails with a plain message.
    start_listener outer
    timeout 30 "$tessel" net listen --bind 127.0.0.1 "$port" >"$work/busy.out" 2>"$work/busy.err"
    [[ $? == 1 ]] || fail "a second listener on a busy port did not exit with 1"
    grep -Eqx "tessel: error: cannot listen on 127\.0\.0\.1:$port: .+" "$work/busy.err" || fail "busy port"
    kill "$listener"
    wait "$listener"
    listener=
    for framing in outer inner pomelo sproto; do
        connect 'hello\n' --framing "$framing"
        [[ $rc == 1 ]] || fail "$framing: connect exited with $rc, expected 1"
        grep -Eqx 'channel [0-9]+ error: socket error [0-9]+ \(Connection refused\)' "$work/connect.err" ||
            fail "$framing: no refused error"
        [[ -s $work/connect.out ]] && fail "$framing: packets printed"
    done
    ;;
bad-address)
    # None of these goes to a name server: the host names are not valid DNS names.
    port=1
    for address in 127.0.0.1 127.0.0.1: 127.0.0.1:0 127.0.0.1:99999 127.0.0.1:http :5; do
        printf 'hello\n' | timeout 30 "$tessel" net connect "$address" >"$work/connect.out" 2>"$work/connect.err"
        rc=$?
        [[ $rc == 1 ]] || fail "$address: exited with $rc, expected 1"
        grep -Fqx "tessel: error: expected HOST:PORT with a port from 1 to 65535, got \"$address\"" \
            "$work/connect.err" || fail "$address: not refused as an address"
    done
    for host in 'bad..host' 'bad host!'; do
        printf 'hello\n' | timeout 30 "$tessel" net connect "$host:80" >"$work/connect.out" 2>"$work/connect.err"
        rc=$?
        [[ $rc == 1 ]] || fail "$host: exited with $rc, expected 1"
        grep -Fq "tessel: error: cannot resolve $host:80: " "$work/connect.err" || fail "$host: not refused"
    done
    timeout 30 "$tessel" net listen --bind nowhere 0 >"$work/listen.out" 2>"$work/listen.err"
    [[ $? == 1 ]] || fail "listen on a bad bind address did not exit with 1"
    grep -Fqx 'tessel: error: not an IP address to bind: "nowhere"' "$work/listen.err" || fail "bad bind address"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok ($case)"
