"""The engine's TLS paths end to end: a TLS listener before a plain backend,
a plain listener before a TLS backend, and the time-out over a backend
handshake that never finishes. Certificates are made at test time with the
openssl command. Skipped while the TLS set-up is not built in."""
import json
import os
import socket
import ssl
import subprocess
import threading
import time

import pytest

from conftest import free_port, wait_port
from test_tunnel_plain import Backend, echo, exchange

PLACEHOLDER = b"not available yet"


@pytest.fixture(scope="module")
def cert(tmp_path_factory):
    d = tmp_path_factory.mktemp("pki")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                    "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", str(d / "key.pem"), "-out", str(d / "cert.pem")],
                   check=True, capture_output=True)
    return d


def cert_entry(cert):
    return {"cert": str(cert / "cert.pem"), "key": str(cert / "key.pem"),
            "cert_pem": (cert / "cert.pem").read_text(),
            "key_pem": (cert / "key.pem").read_text()}


def start(tmp_path, daemons, tunnels):
    cfg = tmp_path / "valtorin.json"
    cfg.write_text(json.dumps({"tunnels": tunnels}))
    return daemons(["--foreground", "--mono", "--config", str(cfg)])


def skip_if_placeholder(d):
    """Stops the program; skips the test when the TLS set-up is a stub."""
    code, out, err = d.stop()
    if PLACEHOLDER in err:
        pytest.skip("TLS set-up not built in yet")
    return code, out, err


def tls_client_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def test_tls_listener_relays_to_plain_backend(tmp_path, daemons, cert):
    backend = Backend(echo)
    port = free_port()
    d = start(tmp_path, daemons, [{
        "listen": {"address": "127.0.0.1", "port": port, "certs": [cert_entry(cert)]},
        "connect": {"address": "127.0.0.1", "port": backend.port}}])
    if not wait_port(port):
        skip_if_placeholder(d)
        pytest.fail("listener did not open")
    data = os.urandom(256 << 10)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            with tls_client_context().wrap_socket(raw) as s:
                s.sendall(data)
                got = b""
                while len(got) < len(data):
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
    except (ssl.SSLError, OSError):
        skip_if_placeholder(d)
        raise
    assert got == data
    code, out, err = d.stop()
    assert code == 0
    assert b"WARNING" not in err


def tls_echo_server(cert, handshake=True):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert / "cert.pem"), str(cert / "key.pem"))

    def serve(conn):
        if not handshake:
            time.sleep(10)  # accepts TCP, never answers the handshake
            return
        with ctx.wrap_socket(conn, server_side=True) as s:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return
                s.sendall(chunk)
    return Backend(serve)


def test_plain_listener_relays_to_tls_backend(tmp_path, daemons, cert):
    backend = tls_echo_server(cert)
    port = free_port()
    d = start(tmp_path, daemons, [{
        "listen": {"address": "127.0.0.1", "port": port},
        "connect": {"address": "127.0.0.1", "port": backend.port, "tls": True,
                    "server-verify": "skip", "timeout": 5}}])
    assert wait_port(port)
    data = os.urandom(1 << 20)
    try:
        got = exchange(port, data)
    except OSError:
        got = None
    if got != data:
        skip_if_placeholder(d)
    assert got == data
    assert d.stop()[0] == 0


def test_backend_handshake_is_bounded_by_the_timeout(tmp_path, daemons, cert):
    backend = tls_echo_server(cert, handshake=False)
    port = free_port()
    d = start(tmp_path, daemons, [{
        "listen": {"address": "127.0.0.1", "port": port},
        "connect": {"address": "127.0.0.1", "port": backend.port, "tls": True,
                    "server-verify": "skip", "timeout": 1}}])
    assert wait_port(port)
    time.sleep(0.1)
    began = time.time()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        assert s.recv(16) == b""
    elapsed = time.time() - began
    code, out, err = skip_if_placeholder(d)
    assert b"WARNING: Failed to dial to backend server: " in err
    assert b"i/o timeout" in err
    assert 0.7 < elapsed < 4
