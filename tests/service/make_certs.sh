#!/usr/bin/env bash
# Makes the test PKI of the service tests in directory $1 with the openssl tool:
#   ca.pem/ca.key             test root CA ("Zorv Test CA")
#   server.pem/server.key     localhost, 127.0.0.1, ::1, 192.0.2.1, signed by the test CA
#   wronghost.pem/.key        only "wrong.invalid", signed by the test CA
#   other_ca.pem, other_server.pem/.key   an unknown CA and its server
#   expired_ca.pem, expired_server.pem/.key   an expired CA and its server
#   client.pem/client.key     client certificate, key encrypted with "clientpass"
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
cat > ca.ext <<'X'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
X
cat > server.ext <<'X'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1,IP:192.0.2.1
X
cat > wronghost.ext <<'X'
basicConstraints=critical,CA:FALSE
extendedKeyUsage=serverAuth
subjectAltName=DNS:wrong.invalid
X
q() { "$@" >/dev/null 2>&1; }
mkca() {  # name cn days
  q openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/O=zorv test/CN=$2"
  q openssl x509 -req -in "$1.csr" -signkey "$1.key" -days "$3" -extfile ca.ext -out "$1.pem"
}
mkserver() {  # name ca ext
  q openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=localhost"
  q openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
    -extfile "$3" -out "$1.pem"
}
mkca ca "Zorv Test CA" 30
mkca other_ca "Other Test CA" 30
mkca expired_ca "Expired Test CA" -1
mkserver server ca server.ext
mkserver wronghost ca wronghost.ext
mkserver other_server other_ca server.ext
mkserver expired_server expired_ca server.ext
q openssl req -new -newkey rsa:2048 -nodes -keyout client_plain.key -out client.csr -subj "/CN=client.test.invalid"
q openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out client.pem
q openssl pkey -in client_plain.key -aes256 -passout pass:clientpass -out client.key
rm -f ./*.csr ./*.srl client_plain.key
