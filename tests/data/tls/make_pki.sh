#!/bin/sh
# Makes a throw-away PKI for the TLS tests in the directory $1: a CA with an
# intermediate, server and client certificates of several kinds, and one RSA
# key in every legacy PEM encryption. Everything is EC P-256 except the RSA
# key, so it runs in well under a second.
set -eu
cd "$1"

cat > base.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
CNF

ext() { # name, extension lines...
  name=$1; shift
  : > "$name.ext"
  for line in "$@"; do echo "$line" >> "$name.ext"; done
}

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

signed() { # name, subject, extfile
  newkey "$1"
  openssl req -new -x509 -config base.cnf -key "$1.key" -subj "$2" -days 30 \
    -extfile "$3" -out "$1.pem" 2>/dev/null ||
  openssl req -new -x509 -config base.cnf -key "$1.key" -subj "$2" -days 30 \
    -addext "$(cat "$3" | head -n1)" -out "$1.pem"
}

signed() { # name, subject, issuer, extfile
  newkey "$1"
  openssl req -new -config base.cnf -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial \
    -days 30 -extfile "$4" -out "$1.pem" 2>/dev/null
}

ext ca "basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign,cRLSign" \
  "subjectKeyIdentifier=hash"
newkey ca
openssl req -new -config base.cnf -key ca.key -subj "/CN=Test Root CA" -out ca.csr
openssl x509 -req -in ca.csr -key ca.key -days 30 -extfile ca.ext -out ca.pem 2>/dev/null

signed inter "/CN=Test Intermediate CA" ca ca.ext

ext server "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1"
signed server "/CN=localhost" ca server.ext

ext other "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=DNS:other.test"
signed other "/CN=other.test" ca other.ext

ext client "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=clientAuth"
signed client "/CN=Test Client" ca client.ext
signed srvonly "/CN=Server Only" ca other.ext
signed leafint "/CN=Leaf Under Intermediate" inter client.ext
cat leafint.pem inter.pem > leafint_chain.pem

# Self-signed client certificates: one pinned by the tests, one unknown.
for name in selfclient stranger; do
  newkey "$name"
  openssl req -new -config base.cnf -key "$name.key" -subj "/CN=$name" -out "$name.csr"
  openssl x509 -req -in "$name.csr" -key "$name.key" -days 30 -extfile client.ext \
    -out "$name.pem" 2>/dev/null
done
# A stranger that appends the pinned (public) certificate to its own chain.
cat stranger.pem selfclient.pem > stranger_with_pinned.pem

# An RSA pair in PKCS #1 form, and its key under every legacy cipher.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa_pkcs8.key 2>/dev/null
openssl pkey -in rsa_pkcs8.key -traditional -out rsa.key
openssl req -new -x509 -config base.cnf -key rsa.key -subj "/CN=rsa" -days 30 -out rsa.pem
for c in des3 aes128 aes192 aes256; do
  openssl pkey -in rsa.key -traditional -"$c" -passout pass:s3cret -out "rsa_$c.key"
done
# Single DES needs the legacy provider; without it the DES test is skipped.
openssl pkey -provider legacy -provider default -in rsa.key -traditional -des \
  -passout pass:s3cret -out rsa_des.key 2>/dev/null || rm -f rsa_des.key
