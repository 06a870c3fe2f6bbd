#!/usr/bin/env bash
# Makes the tests' certificates into DIR (RSA 2048, SHA-256, valid from now
# for ten years), for the cloud simulator and the register's verified TLS:
#   ca.pem ca.key                 the test CA ("Register Test CA")
#   server.pem server.key         the test CA's server certificate for
#                                 *.cabinet.test, cabinet.test and 127.0.0.1
#   ca2.pem ca2.key               a second CA, unknown to the register
#   server-ca2.pem server-ca2.key the second CA's certificate for the same names
#   other.pem other.key           the test CA's certificate for another name
#                                 (*.other.test): a host name mismatch
#   client.pem client.key         the test CA's client certificate
# The keys are made side by side; the whole run takes well under a second.
#   test_pki.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: test_pki.sh DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077

for name in ca ca2 server server-ca2 other client; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$name.key" 2>/dev/null &
done
wait

# ca KEY SUBJECT
ca() {
  openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "$2" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# leaf NAME ISSUER SERIAL SUBJECT EXTENSIONS
leaf() {
  printf '%s\n' "$5" > "$1.ext"
  openssl req -new -key "$1.key" -subj "$4" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "$3" -sha256 -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca "/O=Register Tests/CN=Register Test CA"
ca ca2 "/O=Register Tests/CN=Register Second Test CA"
server_ext="basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:*.cabinet.test,DNS:cabinet.test,IP:127.0.0.1"
leaf server ca 1001 "/O=Register Tests/CN=*.cabinet.test" "$server_ext"
leaf server-ca2 ca2 2001 "/O=Register Tests/CN=*.cabinet.test" "$server_ext"
leaf other ca 1002 "/O=Register Tests/CN=*.other.test" "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:*.other.test,DNS:other.test"
leaf client ca 1003 "/O=Register Tests/CN=register-client" "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth"
chmod 644 ./*.pem
