#!/usr/bin/env bash
# A deployment served by a real web server: the output of `tessel-content build` (a starter set from
# `tessel-content init`) and its configuration documents, served by Debian's nginx over HTTPS on
# 127.0.0.1 with a certificate of a private authority, which the client trusts through `CaFile`;
# the client boots against it and the game plays. nginx is started and stopped here. Without nginx
# the test is skipped (exit 77), except under CI=true, where it fails.
# Usage: NginxServesContent.sh TESSEL TESSEL_TABLES TESSEL_CONTENT.
set -uo pipefail
tessel=$1
tables=$2
content=$3

nginx=$(command -v nginx || { [[ -x /usr/sbin/nginx ]] && echo /usr/sbin/nginx; })
if [[ -z $nginx ]]; then
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: nginx is not installed (scripts/install-deps installs nginx-light)" >&2
        exit 1
    fi
    echo "SKIP: nginx is not installed (scripts/install-deps installs nginx-light)"
    exit 77
fi

work=$(mktemp -d)
nginx_pid=
cleanup() {
    if [[ -n $nginx_pid ]]; then
        kill "$nginx_pid" 2>/dev/null
        wait "$nginx_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.txt "$work"/nginx/*.log "$work"/starter/client.log; do
        [[ -s $f ]] && { echo "--- ${f##*/}" >&2; tail -c 4000 "$f" >&2; }
    done
    exit 1
}
# nginx's workers may run as another user: the served files must be readable by everyone.
chmod 755 "$work"

# A private certificate authority and a certificate for 127.0.0.1 signed by it.
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Tessel test CA" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" >"$work/openssl.txt" 2>&1 || fail "no CA"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$pki/server.key" -out "$pki/server.csr" >>"$work/openssl.txt" 2>&1 || fail "no server key"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$pki/ext.cnf"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
    -extfile "$pki/ext.cnf" -out "$pki/server.pem" >>"$work/openssl.txt" 2>&1 || fail "no server certificate"
chmod 644 "$pki"/*

# nginx cannot take port 0: a random high port, another one when it is taken.
mkdir -p "$work/nginx"
start_nginx() {
    local port=$1
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
    access_log $work/nginx/access.log;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { application/json json; application/octet-stream bundle sig hash; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
        root $work/starter/site;
        location ~ (\\.hash|config(_aly)?\\.json)\$ { add_header Cache-Control "no-cache"; }
    }
}
CONF
    "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/start.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        grep -q "127.0.0.1:$port" <(ss -ltn 2>/dev/null) && return 0
        kill -0 "$nginx_pid" 2>/dev/null || { nginx_pid=; return 1; }
        read -r -t 0.1 <> <(:) || true
    done
    return 1
}

port=
for _ in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 40000))
    start_nginx "$candidate" && { port=$candidate; break; }
    [[ -n $nginx_pid ]] && { kill "$nginx_pid"; wait "$nginx_pid"; nginx_pid=; }
done
[[ -n $port ]] || fail "nginx did not start"

dir=$work/starter
"$content" init "$dir" --port "$port" >"$work/init.txt" 2>&1 || fail "init failed"
cp "$pki/ca.pem" "$dir/ca.pem"
cd "$dir" || fail "no starter folder"
"$tables" compile tables -o content/Assets/Bundles/Config >"$work/compile.txt" 2>&1 || fail "compile failed"
"$content" build --content content --layout layout.json --out site/content --signing-key catalog-signing.key \
    --cipher-settings cipher-settings.json >"$work/build.txt" 2>&1 || fail "build failed"
chmod -R a+rX site

timeout 240 "$tessel" boot --settings launch-settings.json </dev/null >"$work/boot.txt" 2>&1
code=$?
[[ $code -eq 0 ]] || fail "boot exited with $code"
grep -q '^demo: 82 tables built$' "$work/boot.txt" || fail "the tables were not built"
grep -Eq '^demo: 5 waves, 25 monsters: ' "$work/boot.txt" || fail "no battle"
grep -q '^demo: failed' "$work/boot.txt" && fail "the game failed"
# nginx, not anything else, served the documents, the catalog and the bundles.
for path in '/Rampart/config.json\?v[0-9]+' /content/catalog.hash /content/catalog.json /content/catalog.sig \
    /content/config.bundle /content/code.bundle; do
    grep -Eq "\"GET $path HTTP/1\\.1\" 200 " "$work/nginx/access.log" || fail "nginx served no $path"
done
echo "ok: nginx served the content over HTTPS and the client booted against it"
