"""TLS hygiene of a listener with no custom settings, as a scanner sees it:
no SSL 2.0/3.0, TLS 1.0 or 1.1, no RC4, 3DES, DES, export, NULL, anonymous
or MD5 suites, no insecure renegotiation, no compression, no Heartbleed.
An RSA certificate is used, since RSA offers the most legacy suites.

Needs `sslscan` (scripts/install-deps.sh fuzz); skipped without it."""
import json
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import free_port, loopback_server, wait_port
from pki import openssl

# Name parts (OpenSSL or IANA spelling) that mark a weak or unauthenticated suite.
WEAK = {"RC4", "DES", "CBC3", "3DES", "EXP", "EXPORT", "NULL", "ADH", "AECDH", "ANON", "MD5",
        "PSK", "SRP"}


def closing_backend():
    """Accepts and closes, so that every probe of the scanner gets its
    backend at once and its handshake runs."""
    return loopback_server(lambda conn: conn.close(), backlog=128)


@pytest.mark.skipif(shutil.which("sslscan") is None,
                    reason="sslscan is not installed (scripts/install-deps.sh fuzz)")
def test_default_listener_passes_scan(tmp_path, daemons):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
            "/CN=localhost", "-keyout", "key.pem", "-out", "cert.pem", cwd=tmp_path)
    backend = closing_backend()
    port = free_port()
    cfg = tmp_path / "c.json"
    cfg.write_text(json.dumps({"tunnels": [{
        "listen": {"address": "127.0.0.1", "port": port,
                   "certs": [{"cert": "cert.pem", "key": "key.pem"}]},
        "connect": {"address": "127.0.0.1", "port": backend.getsockname()[1]}}]}))
    d = daemons(["--foreground", "--mono", "--config", str(cfg)])
    assert wait_port(port), d.stop()
    scan = subprocess.run(["sslscan", "--no-colour", "--xml=-", f"127.0.0.1:{port}"],
                          capture_output=True, timeout=240)
    backend.close()
    assert scan.returncode == 0, scan.stderr
    report = scan.stdout.decode(errors="replace")
    test = ET.fromstring(report[report.index("<?xml"):]).find("ssltest")

    enabled = {(p.get("type"), p.get("version")) for p in test.iter("protocol")
               if p.get("enabled") == "1"}
    assert enabled == {("tls", "1.2"), ("tls", "1.3")}, report

    ciphers = [c.get("cipher") for c in test.iter("cipher")]
    assert ciphers, report  # the scan did reach the handshake
    weak = [c for c in ciphers if WEAK & set(re.split(r"[-_]", c.upper()))]
    assert weak == [], report

    for r in test.iter("renegotiation"):  # either refused or the secure kind
        assert r.get("supported") == "0" or r.get("secure") == "1", report
    for c in test.iter("compression"):
        assert c.get("supported") == "0", report
    for h in test.iter("heartbleed"):
        assert h.get("vulnerable") == "0", report
