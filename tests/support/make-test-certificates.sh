#!/usr/bin/env bash
# Makes the certificates of the HTTPS tests in DIR: a trusted CA, a server certificate for
# 127.0.0.1 and one for other.example signed by it, and a 127.0.0.1 certificate signed by a CA
# that the tests do not trust. The tests run it once, before the suites that need it, so that no
# test process forks (ThreadSanitizer cannot follow a fork of a process with threads).
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

new_key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

make_ca() {
    openssl req -x509 "${new_key[@]}" -keyout "$1.key" -out "$1.crt" -days 2 -subj "/CN=$1" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        2>/dev/null
}

# make_server NAME COMMON_NAME SUBJECT_ALT_NAME CA
make_server() {
    printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
        "$3" > "$1.ext"
    openssl req -new "${new_key[@]}" -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$4.crt" -CAkey "$4.key" -CAcreateserial -days 2 \
        -out "$1.crt" -extfile "$1.ext" 2>/dev/null
}

make_ca trusted-ca
make_ca unknown-ca
make_server server 127.0.0.1 IP:127.0.0.1 trusted-ca
make_server other-name other.example DNS:other.example trusted-ca
make_server untrusted 127.0.0.1 IP:127.0.0.1 unknown-ca
