#!/bin/sh
# Makes throw-away certificates for the bundled examples, with the openssl
# command, into DIR (default: certs/ beside the example configurations):
#
#   ca.pem, ca.key                 a demo certificate authority
#   server.pem, server.key         localhost and 127.0.0.1, for serverAuth
#   server-encrypted.key           server.key encrypted the legacy PEM way,
#                                  pass phrase "demo-pass"
#   client.pem, client.key         a client certificate, for clientAuth
#
# All keys are ECDSA P-256. They are demo material: anyone with this script
# can make the same kind, so never trust them for real traffic. DIR gets a
# .gitignore of its own so that no key is ever committed from it.
#
# Existing files are kept while they are valid for another day; pass
# --force to make new ones anyway.
set -eu

FORCE=0
if [ "${1:-}" = "--force" ]; then FORCE=1; shift; fi
# Default: certs/ beside the examples, whether this script runs from the
# source tree (scripts/) or from the installed documentation directory.
HERE=$(dirname "$0")
if [ -f "$HERE/termination.json" ]; then DEFAULT_DIR="$HERE/certs"; else DEFAULT_DIR="$HERE/../examples/certs"; fi
DIR=${1:-$DEFAULT_DIR}
DAYS=${DAYS:-30}

mkdir -p "$DIR"
cd "$DIR"
umask 077
printf '*\n' >.gitignore
chmod 644 .gitignore

if [ "$FORCE" -eq 0 ] && [ -s ca.pem ] && [ -s server.pem ] && [ -s client.pem ] &&
  [ -s server-encrypted.key ] && openssl x509 -in server.pem -noout -checkend 86400 >/dev/null &&
  openssl x509 -in client.pem -noout -checkend 86400 >/dev/null; then
  echo "demo certificates already in $(pwd)" >&2
  exit 0
fi

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM

new_key ca.key
openssl req -x509 -new -key ca.key -sha256 -days "$DAYS" -out ca.pem \
  -subj "/O=Valtorin demo/CN=Valtorin demo CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# issue NAME SUBJECT EXTENSIONS: a leaf certificate signed by the demo CA.
issue() {
  new_key "$1.key"
  openssl req -new -key "$1.key" -subj "$2" -out "$WORK/$1.csr" 2>/dev/null
  printf '%s\n' "$3" >"$WORK/$1.ext"
  openssl x509 -req -in "$WORK/$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -CAserial "$WORK/ca.srl" -sha256 -days "$DAYS" -extfile "$WORK/$1.ext" \
    -out "$1.pem" 2>/dev/null
}

issue server "/O=Valtorin demo/CN=localhost" \
  "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"

issue client "/O=Valtorin demo/CN=demo client" \
  "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth"

# The legacy encryption (Proc-Type and DEK-Info headers) is the form whose
# pass phrase the program asks for or takes from the configuration.
openssl ec -in server.key -aes256 -passout pass:demo-pass \
  -out server-encrypted.key 2>/dev/null

chmod 600 ./*.key
chmod 644 ./*.pem
echo "demo certificates made in $(pwd)" >&2
