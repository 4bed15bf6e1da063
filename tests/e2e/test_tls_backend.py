"""TLS toward the backend end to end: a plain listener of the real program
before backends run by Python's ssl module and by openssl s_server, with
verification, server names, pins, client certificates and the time-out."""
import socket
import ssl
import subprocess
import threading
import time

import pytest

from conftest import free_port
from pki import shared_wide_pki
from test_tls_listener import listening, pair, start
from test_tunnel_plain import Backend


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return shared_wide_pki(tmp_path_factory)


def tls_backend(pki, cert, handshake=True, client_ca=None):
    """A Python TLS server with `cert`: echoes, or, with `client_ca`, demands
    a client certificate from that CA and answers with its common name."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(pki / f"{cert}.pem"), str(pki / f"{cert}.key"))
    if client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(str(pki / f"{client_ca}.pem"))

    def serve(conn):
        if not handshake:
            while conn.recv(65536):  # holds TCP open without a word of TLS until closed
                pass
            return
        with ctx.wrap_socket(conn, server_side=True) as s:
            if client_ca:
                subject = dict(x[0] for x in s.getpeercert()["subject"])
                s.sendall(("CN=%s\n" % subject["commonName"]).encode())
                return
            while chunk := s.recv(65536):
                s.sendall(chunk)
    return Backend(serve)


def tls_connect(port, **extra):
    return {"address": "127.0.0.1", "port": port, "tls": True, "timeout": 5, **extra}


def exchange(port, payload=b"hello backend", echoed=True):
    """Sends `payload` through the plain listener; returns all that comes back
    until the echo is complete (`echoed`) or the tunnel closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            s.sendall(payload)
        except OSError:
            pass
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            got += chunk
            if echoed and got == payload:
                break
        return got


def name(t):
    return "<%s:%d -> %s:%d>" % (t["listen"]["address"], t["listen"]["port"],
                                 t["connect"]["address"], t["connect"]["port"])


# backend, connect-side settings, the error after "Error: " (None: relayed)
VERIFY = [
    ("ca", {"server-name": "localhost", "ca": ["ca.pem"]}, None),
    ("ca", {"ca": ["ca.pem"]}, None),  # the address is the name; the SAN holds it
    ("ca", {"server-name": "wrong.test", "ca": ["ca.pem"]}, "hostname mismatch"),
    ("self", {"ca": ["ca.pem"]}, "self-signed certificate"),
    ("self", {"server-name": "wrong.test", "server-verify": "skip", "ca": ["ca.pem"]}, None),
    ("self", {"server-verify": "cert", "ca": ["selfserver.pem"]}, None),  # anchor and pin
    ("ca", {"server-verify": "cert", "ca": ["ca.pem", "server.pem"]}, None),
    # The chain verifies against the CA, but the server sends only its own
    # certificate, which is not pinned.
    ("ca", {"server-verify": "cert", "ca": ["ca.pem"]}, "Failed to verify server certificate"),
]


def test_backend_verification(tmp_path, daemons, pki):
    backends = {"ca": tls_backend(pki, "server"), "self": tls_backend(pki, "selfserver")}
    tunnels = []
    for kind, settings, _ in VERIFY:
        settings = dict(settings, ca=[str(pki / c) for c in settings["ca"]])
        tunnels.append({"listen": {"address": "127.0.0.1", "port": free_port()},
                        "connect": tls_connect(backends[kind].port, **settings)})
    d = start(tmp_path, daemons, tunnels)
    relayed = [exchange(t["listen"]["port"]) == b"hello backend" for t in tunnels]
    assert relayed == [error is None for _, _, error in VERIFY]
    code, _, err = d.stop()
    assert code == 0
    err = err.decode()
    for t, (_, _, error) in zip(tunnels, VERIFY):
        head = "WARNING: Failed to dial to backend server: %s.\n         Error: " % name(t)
        if error is None:
            assert head not in err
        else:
            assert err.count(head) == 1, err
            line = err[err.index(head) + len(head):].split("\n")[0]
            assert error in line, line


def test_client_certificates_offered_to_a_demanding_backend(tmp_path, daemons, pki):
    port = free_port()
    server = subprocess.Popen(
        ["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", pki / "server.pem",
         "-key", pki / "server.key", "-CAfile", pki / "ca.pem", "-Verify", "1",
         "-verify_return_error", "-www"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    try:
        assert listening(port), "s_server did not start"
        cases = [  # client certificates, the subject s_server shows (None: refused)
            (["client"], "CN=client"),
            (["stranger", "client"], "CN=client"),  # the one from an accepted issuer goes
            ([], None),
        ]
        tunnels = [{"listen": {"address": "127.0.0.1", "port": free_port()},
                    "connect": tls_connect(port, **{
                        "server-name": "localhost", "ca": [str(pki / "ca.pem")],
                        "certs": [pair(pki, c) for c in certs]})} for certs, _ in cases]
        start(tmp_path, daemons, tunnels)
        for t, (certs, subject) in zip(tunnels, cases):
            page = exchange(t["listen"]["port"], b"GET / HTTP/1.0\r\n\r\n", echoed=False)
            if subject is None:
                assert b"200 ok" not in page, certs
            else:
                assert page.startswith(b"HTTP/1.0 200 ok"), (certs, page[:200])
                assert b"Subject: " + subject.encode() + b"\n" in page, certs
    finally:
        server.kill()
        server.wait()


class StderrWatch:
    """Collects the daemon's standard-error lines with the time each came."""

    def __init__(self, proc):
        self.lines = []
        threading.Thread(target=self._read, args=(proc.stderr,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.append((time.time(), line))

    def first(self, piece, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for when, line in self.lines:
                if piece in line:
                    return when
            time.sleep(0.02)
        return None


def test_backend_that_never_handshakes_is_given_up_after_the_timeout(tmp_path, daemons, pki):
    backend = tls_backend(pki, "server", handshake=False)
    t = {"listen": {"address": "127.0.0.1", "port": free_port()},
         "connect": tls_connect(backend.port, timeout=2, **{"server-verify": "skip"})}
    d = start(tmp_path, daemons, [t])
    watch = StderrWatch(d.proc)
    with socket.create_connection(("127.0.0.1", t["listen"]["port"]), timeout=10) as s:
        began = time.time()
        warned = watch.first(b"WARNING: Failed to dial to backend server: ", 6)
        assert warned is not None, watch.lines
        assert 1.8 < warned - began < 3.5
        assert s.recv(16) == b""  # the client is let go as well
    lines = [line for _, line in watch.lines if not line.startswith(b"SUCCESS: ")]
    assert len(lines) == 2, lines  # one connection, one warning
    assert lines[0] == b"WARNING: Failed to dial to backend server: %s.\n" % name(t).encode()
    assert lines[1].startswith(b"         Error: ") and b"timeout" in lines[1], lines
