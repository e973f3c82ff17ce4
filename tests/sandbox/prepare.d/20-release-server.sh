# The vendor release server of the device, for tests: host names on
# loopback, a test CA that the device trusts, a server certificate from it
# for the release host, and one from a CA the device does not trust. The keys
# are made afresh for every staging tree and never leave it.
set -euo pipefail

release_host=releases.kovra.test
untrusted_host=untrusted.kovra.test
tls=$STAGING/srv/release-server/tls
mkdir -p "$tls"

make_ca() { # NAME SUBJECT
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$tls/$1.key" -out "$tls/$1.pem" -days 30 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

make_server_cert() { # HOST CA
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$tls/$1.key" -out "$tls/$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$1" >"$tls/$1.ext"
    openssl x509 -req -in "$tls/$1.csr" -CA "$tls/$2.pem" -CAkey "$tls/$2.key" -CAcreateserial \
        -out "$tls/$1.pem" -days 30 -extfile "$tls/$1.ext" 2>/dev/null
    rm -f "$tls/$1.csr" "$tls/$1.ext"
}

make_ca device-test-ca "Kovra device test CA"
make_ca untrusted-ca "Untrusted test CA"
make_server_cert "$release_host" device-test-ca
make_server_cert "$untrusted_host" untrusted-ca

# OpenSSL, and so Qt, looks CAs up in the bundle and by subject hash.
certs=$STAGING/etc/ssl/certs
mkdir -p "$certs"
cp "$tls/device-test-ca.pem" "$certs/kovra-device-test-ca.pem"
ln -sf kovra-device-test-ca.pem "$certs/$(openssl x509 -hash -noout -in "$tls/device-test-ca.pem").0"
{
    if [ -f /etc/ssl/certs/ca-certificates.crt ]; then cat /etc/ssl/certs/ca-certificates.crt; fi
    cat "$tls/device-test-ca.pem"
} >"$certs/ca-certificates.crt"

{
    if [ -f /etc/hosts ]; then cat /etc/hosts; fi
    echo "127.0.0.1 $release_host $untrusted_host"
} >"$STAGING/etc/hosts"
