#!/bin/sh
# Makes the test certificate authority and the server certificate of the
# reference backup server with the openssl command line.
#
#   make-certs.sh DIR [HOST...]
#
# DIR receives ca.pem and ca.key (the authority, made once and then kept),
# server.key (made once) and server.pem, a certificate for localhost,
# ws.localhost, apps.localhost, *.localhost, 127.0.0.1, ::1 and every extra
# HOST given. server.pem is remade on every call, so extra names can be added
# later; the authority stays, so clients that trust ca.pem keep trusting the
# server. An extra name can also be issued on its own into DIR/hosts/:
#
#   make-certs.sh DIR --host NAME      (writes DIR/hosts/NAME.pem, same key)
#
# Clients such as libcurl honour a wildcard only below a name of two labels or
# more, so "*.localhost" alone does not cover "ws.localhost": the usual names
# are listed one by one.
#
# Everything made here, the folders included, is for the owner alone: the
# keys are secrets, and the folder belongs to the server.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 DIR [HOST...] | $0 DIR --host NAME" >&2
    exit 2
fi
dir=$1
shift
umask 077
mkdir -p "$dir"

if [ ! -s "$dir/ca.key" ] || [ ! -s "$dir/ca.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
        -keyout "$dir/ca.key.tmp" -out "$dir/ca.pem.tmp" \
        -subj "/CN=Keptora reference server test CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    mv "$dir/ca.key.tmp" "$dir/ca.key"
    mv "$dir/ca.pem.tmp" "$dir/ca.pem"
fi

if [ ! -s "$dir/server.key" ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/server.key.tmp" 2>/dev/null
    mv "$dir/server.key.tmp" "$dir/server.key"
fi

# issue OUT NAME... : a certificate for the server key covering the names.
issue() {
    out=$1
    shift
    cn=$1
    san=""
    for name in "$@"; do
        case $name in
            *:*|[0-9]*.[0-9]*.[0-9]*.[0-9]*) entry="IP:$name" ;;
            *) entry="DNS:$name" ;;
        esac
        san="${san:+$san,}$entry"
    done
    work=$(mktemp -d "$dir/.issue.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cat > "$work/ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
    openssl req -new -key "$dir/server.key" -subj "/CN=$cn" -out "$work/csr" 2>/dev/null
    openssl x509 -req -in "$work/csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
        -set_serial "0x$(openssl rand -hex 16)" -days 825 -sha256 \
        -extfile "$work/ext" -out "$work/cert" 2>/dev/null
    mv "$work/cert" "$out"
    rm -rf "$work"
    trap - EXIT
}

if [ "${1:-}" = "--host" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 DIR --host NAME" >&2; exit 2; }
    mkdir -p "$dir/hosts"
    issue "$dir/hosts/$2.pem" "$2"
    exit 0
fi

issue "$dir/server.pem" localhost ws.localhost apps.localhost "*.localhost" 127.0.0.1 ::1 "$@"
