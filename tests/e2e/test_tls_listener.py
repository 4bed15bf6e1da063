"""The TLS listener end to end: the real program in --foreground --mono with
certificate files named in its configuration, real TLS clients (Python ssl,
openssl s_client, curl) on loopback, a plain echo or HTTP backend behind it.
Also holds the small helpers the other TLS test files share."""
import json
import socket
import ssl
import subprocess
import time

import pytest

from conftest import free_port
from pki import shared_wide_pki
from test_tunnel_plain import Backend, echo


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return shared_wide_pki(tmp_path_factory)


# ---------------------------------------------------------------- helpers

def listening(port, timeout=5.0):
    """True once something listens on 127.0.0.1:`port`. Looks in /proc so
    that no connection is made: a probe would make the program dial its
    backend, which some tests count."""
    want = "0100007F:%04X" % port
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1] == want and fields[3] == "0A":
                    return True
        time.sleep(0.02)
    return False


def start(tmp_path, daemons, tunnels, wait=True):
    """Writes the configuration next to nothing else (certificate names are
    absolute) and serves it; waits until every listener is up."""
    cfg = tmp_path / "valtorin.json"
    cfg.write_text(json.dumps({"tunnels": tunnels}))
    d = daemons(["--foreground", "--mono", "--config", str(cfg)], stdin=subprocess.DEVNULL)
    if wait:
        for t in tunnels:
            if not listening(t["listen"]["port"]):
                pytest.fail("listener %d did not open: %r" % (t["listen"]["port"], d.stop()))
    return d


def pair(pki, cert, key=None, passphrase=None):
    entry = {"cert": str(pki / f"{cert}.pem"), "key": str(pki / f"{key or cert}.key")}
    if passphrase is not None:
        entry["passphrase"] = passphrase
    return entry


def tls_listen(pki, port, **extra):
    return {"address": "127.0.0.1", "port": port, "certs": [pair(pki, "server")], **extra}


def plain_connect(port):
    return {"address": "127.0.0.1", "port": port}


def client_ctx(pki=None, cert=None, key=None, maximum=None, ciphers=None, alpn=None):
    """A client that trusts anything, optionally presenting `cert`."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if cert:
        ctx.load_cert_chain(str(pki / f"{cert}.pem"), str(pki / f"{key or cert}.key"))
    if maximum:
        ctx.maximum_version = maximum
    if ciphers:
        ctx.set_ciphers(ciphers)
    if alpn:
        ctx.set_alpn_protocols(alpn)
    return ctx


def talk(port, ctx, server_hostname=None, payload=b"ping through the tunnel"):
    """One echo through a TLS tunnel. Returns the session's facts, or None
    when the handshake or the echo was refused. A TLS 1.3 client finishes
    its handshake before the server has judged its certificate, so only the
    echo tells acceptance; a hang is no refusal and fails the test."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        try:
            with ctx.wrap_socket(raw, server_hostname=server_hostname) as s:
                s.sendall(payload)
                got = b""
                while len(got) < len(payload):
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
                if got != payload:
                    return None
                return {"version": s.version(), "cipher": s.cipher()[0],
                        "alpn": s.selected_alpn_protocol(),
                        "peer": s.getpeercert(binary_form=True)}
        except socket.timeout:
            raise
        except (ssl.SSLError, ConnectionError):
            return None


def assert_quiet(d):
    """Refused clients are no news: the program stops cleanly having
    reported nothing but its start."""
    code, _, err = d.stop()
    assert (code, err) == (0, b"SUCCESS: Start successfully.\n")


def der(pki, name):
    return ssl.PEM_cert_to_DER_cert((pki / f"{name}.pem").read_text())


def http_ok(conn):
    """A backend that answers one HTTP request with the body "ok"."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n")


# ------------------------------------------------------------------ tests

CLIENTS = [None, "client", "srvonly", "stranger"]  # nothing, CA-signed, no clientAuth, unknown

# Which clients each level lets through, in the order of CLIENTS.
LEVELS = {
    "": [True, True, True, True],            # no certificate asked for
    "request": [True, True, True, True],     # asked for, never judged
    "any": [False, True, True, True],        # required, never judged
    "optional": [True, True, False, False],  # judged when sent, clientAuth needed
    "required": [False, True, False, False],
    " Required ": [False, True, False, False],  # the loader trims and lower-cases
}


def test_client_certificate_levels(tmp_path, daemons, pki):
    backend = Backend(echo)
    ports = {level: free_port() for level in LEVELS}
    d = start(tmp_path, daemons, [
        {"listen": tls_listen(pki, ports[level], **{"client-auth": level,
                                                    "ca": [str(pki / "ca.pem")]}),
         "connect": plain_connect(backend.port)} for level in LEVELS])
    seen = {level: [talk(ports[level], client_ctx(pki, c)) is not None for c in CLIENTS]
            for level in LEVELS}
    assert seen == LEVELS
    assert_quiet(d)


PINNED = [  # client certificate file, its key, accepted
    (None, None, False),                      # nothing to compare
    ("selfclient", None, True),               # pinned, self-signed, no chain check
    ("leafint_chain", "leafint", True),       # its intermediate is pinned, not the leaf
    ("client", None, False),                  # CA-signed but not pinned
    ("stranger", None, False),
    ("stranger_with_pinned", "stranger", False),  # sends the pinned one it did not sign with
]


def test_pinned_client_certificates_with_request(tmp_path, daemons, pki):
    backend = Backend(echo)
    port = free_port()
    # "CERT " reaches the listener as "cert" through the loader.
    d = start(tmp_path, daemons, [{
        "listen": tls_listen(pki, port, **{"client-auth": "request", "client-verify": "CERT ",
                                           "ca": [str(pki / "selfclient.pem"),
                                                  str(pki / "inter.pem")]}),
        "connect": plain_connect(backend.port)}])
    seen = [(c, k, talk(port, client_ctx(pki, c, k)) is not None) for c, k, _ in PINNED]
    assert seen == PINNED
    assert_quiet(d)


def test_server_certificate_chosen_by_server_name(tmp_path, daemons, pki):
    backend = Backend(http_ok)
    port = free_port()
    start(tmp_path, daemons, [{
        "listen": {"address": "127.0.0.1", "port": port,
                   "certs": [pair(pki, "server"), pair(pki, "other")]},
        "connect": plain_connect(backend.port)}])
    # curl verifies name and chain, so success shows the right certificate.
    for host in ["localhost", "other.test"]:
        r = subprocess.run(["curl", "-sS", "--max-time", "5", "--cacert", str(pki / "ca.pem"),
                            "--resolve", f"{host}:{port}:127.0.0.1", f"https://{host}:{port}/"],
                           capture_output=True, timeout=10)
        assert (r.returncode, r.stdout) == (0, b"ok\n"), (host, r.stderr)
    # A name that no certificate carries, and none at all: the first one.
    for sni in ["unknown.test", None]:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
            with client_ctx().wrap_socket(raw, server_hostname=sni) as s:
                assert s.getpeercert(binary_form=True) == der(pki, "server"), sni


RESTRICTED = "maxVersion: tls1.2; cipherSuites: ecdhe_ecdsa-aes_128_gcm_sha256; " \
             "nextProtos: h2, http/1.1"

SESSIONS = [  # tunnel custom text, s_client options, what the client sees (None: refused)
    (RESTRICTED, [], ["New, TLSv1.2, Cipher is ECDHE-ECDSA-AES128-GCM-SHA256",
                      "No ALPN negotiated"]),
    (RESTRICTED, ["-alpn", "http/1.1,h2"], ["ALPN protocol: h2"]),  # the server's order wins
    (RESTRICTED, ["-alpn", "spdy/3"], ["No ALPN negotiated"]),    # nothing shared: goes on
    (RESTRICTED, ["-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"], None),
    (RESTRICTED, ["-tls1_3"], None),
    ("minVersion: tls1.3", ["-tls1_2"], None),
    ("minVersion: tls1.3", [], ["New, TLSv1.3, Cipher is "]),
]


def test_versions_ciphers_and_alpn_seen_by_the_client(tmp_path, daemons, pki):
    backend = Backend(echo)
    texts = sorted({text for text, _, _ in SESSIONS})
    ports = {text: free_port() for text in texts}
    start(tmp_path, daemons, [
        {"listen": tls_listen(pki, ports[text], custom=text), "connect": plain_connect(backend.port)}
        for text in texts])
    for text, options, expect in SESSIONS:
        r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{ports[text]}",
                            *options], input=b"", capture_output=True, timeout=10)
        out = r.stdout.decode()
        if expect is None:
            assert r.returncode != 0, (text, options, out)
        else:
            assert r.returncode == 0, (text, options, r.stderr)
            for piece in expect:
                assert piece in out, (text, options, piece, out)
    # The same limits seen by Python's client.
    assert talk(ports[RESTRICTED], client_ctx())["version"] == "TLSv1.2"
    assert talk(ports["minVersion: tls1.3"], client_ctx(maximum=ssl.TLSVersion.TLSv1_2)) is None
