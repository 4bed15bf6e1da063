"""What an operator gets from the source tree: the installed program, manual
page, examples and service unit, and the examples serving real clients
(curl, openssl s_client) with the demo certificates."""
import http.server
import os
import re
import shutil
import signal
import subprocess
import threading
import time

import pytest

from conftest import BIN, free_port, wait_port

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BODY = b"hello from the backend\n"

# Example listen and backend ports, replaced by free ones in the copies.
EXAMPLE_PORTS = (8000, 8090, 8443, 9443, 9444, 9445, 9446)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    build = os.path.dirname(os.path.abspath(BIN))
    if not os.path.exists(os.path.join(build, "cmake_install.cmake")):
        pytest.skip(f"{build} is not a CMake build directory")
    root = tmp_path_factory.mktemp("prefix")
    r = subprocess.run(["cmake", "--install", build, "--prefix", str(root)],
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    return root


def test_install_puts_program_manual_and_examples_but_no_keys(prefix):
    assert os.access(prefix / "bin" / "valtorin", os.X_OK)
    assert (prefix / "share" / "man" / "man1" / "valtorin.1").is_file()
    doc = prefix / "share" / "doc" / "valtorin"
    for name in ("termination.json", "origination.json", "mutual-tls.json", "plain.json",
                 "split/valtorin.json", "split/tunnels/web.json", "valtorin.service"):
        assert (doc / name).is_file(), name
    assert os.access(doc / "make-demo-certs.sh", os.X_OK)
    # Demo keys made in the source tree (scripts/run-example.sh) stay there.
    leaked = [p.name for p in doc.rglob("*") if p.suffix in (".key", ".pem") or p.name == "certs"]
    assert leaked == []


def test_manual_page_renders_without_warnings_and_covers_the_reference(prefix):
    page = prefix / "share" / "man" / "man1" / "valtorin.1"
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", str(page)], capture_output=True,
                       timeout=30)
    assert r.returncode == 0 and r.stderr == b"", r.stderr.decode()
    rendered = re.sub(rb".\x08", b"", r.stdout)  # bold and underline by overstrike
    for heading in (b"SYNOPSIS", b"OPTIONS", b"CONFIGURATION FILE", b"RELAXED SYNTAX",
                    b"CUSTOM TLS SETTINGS", b"FILES", b"EXIT STATUS", b"SIGNALS", b"EXAMPLES"):
        assert heading in rendered
    if shutil.which("mandoc"):
        lint = subprocess.run(["mandoc", "-Tlint", "-Wwarning", str(page)], capture_output=True,
                              text=True, timeout=30)
        assert lint.returncode == 0, lint.stdout + lint.stderr
    # The source, not the rendering, where line breaks may split a name.
    text = re.sub(r"\\f[BIRP]", "", page.read_text().replace("\\-", "-"))
    words = ["--config", "--foreground", "--show-pid", "--mono", "--daemon", "--showcfg",
             "--passphrase", "--help", "--version",
             "user", "group", "tunnels", "address", "port", "certs", "client-auth",
             "client-verify", "ca", "custom", "timeout", "tls", "server-name", "server-verify",
             "cert", "key", "passphrase", "request", "any", "optional", "required", "skip",
             "minVersion", "maxVersion", "nextProtos", "cipherSuites", "curvePreferences",
             "sessionTicketsDisabled", "dynamicRecordSizingDisabled",
             "ssl3.0", "tls1.0", "tls1.1", "tls1.2", "tls1.3", "p256", "p384", "p521", "x25519"]
    suites = [f"{kx}-{c}" for kx, c in [
        ("rsa", "rc4_128_sha"), ("rsa", "3des_ede_cbc_sha"), ("rsa", "aes_128_cbc_sha"),
        ("rsa", "aes_256_cbc_sha"), ("rsa", "aes_128_cbc_sha256"), ("rsa", "aes_128_gcm_sha256"),
        ("rsa", "aes_256_gcm_sha384"), ("ecdhe_ecdsa", "rc4_128_sha"),
        ("ecdhe_ecdsa", "aes_128_cbc_sha"), ("ecdhe_ecdsa", "aes_256_cbc_sha"),
        ("ecdhe_rsa", "rc4_128_sha"), ("ecdhe_rsa", "3des_ede_cbc_sha"),
        ("ecdhe_rsa", "aes_128_cbc_sha"), ("ecdhe_rsa", "aes_256_cbc_sha"),
        ("ecdhe_ecdsa", "aes_128_cbc_sha256"), ("ecdhe_rsa", "aes_128_cbc_sha256"),
        ("ecdhe_rsa", "aes_128_gcm_sha256"), ("ecdhe_ecdsa", "aes_128_gcm_sha256"),
        ("ecdhe_rsa", "aes_256_gcm_sha384"), ("ecdhe_ecdsa", "aes_256_gcm_sha384"),
        ("ecdhe_rsa", "chacha20_poly1305_sha256"), ("ecdhe_ecdsa", "chacha20_poly1305_sha256")]]
    assert len(set(suites)) == 22
    missing = [w for w in words + suites if not re.search(rf"(?<![\w-]){re.escape(w)}(?![\w-])", text)]
    assert missing == []


def test_service_unit_verifies(prefix, tmp_path):
    if not shutil.which("systemd-analyze"):
        pytest.skip("systemd-analyze is not installed: the unit was not verified")
    unit = (SOURCE + "/examples/valtorin.service")
    text = open(unit).read()
    start = re.search(r"^ExecStart=(\S+) (.*)$", text, re.M)
    assert "--foreground" in start.group(2) and "--mono" in start.group(2)
    # Verification wants the program and the manual page where the unit says;
    # here they are in the temporary prefix.
    (tmp_path / "valtorin.service").write_text(
        text.replace(start.group(1), str(prefix / "bin" / "valtorin")))
    env = dict(os.environ, MANPATH=str(prefix / "share" / "man"))
    r = subprocess.run(["systemd-analyze", "verify", str(tmp_path / "valtorin.service")],
                       capture_output=True, text=True, timeout=60, env=env)
    complaints = [line for line in (r.stdout + r.stderr).splitlines() if "valtorin" in line]
    assert r.returncode == 0 and complaints == [], r.stdout + r.stderr


# ---- the examples serving real clients -------------------------------------


@pytest.fixture(scope="module")
def examples(prefix, tmp_path_factory):
    """The installed examples, copied, with demo certificates made by the
    installed script beside them and every example port made free."""
    ex = tmp_path_factory.mktemp("examples")
    shutil.copytree(prefix / "share" / "doc" / "valtorin", ex, dirs_exist_ok=True)
    r = subprocess.run(["sh", str(ex / "make-demo-certs.sh")], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    ports = {p: free_port() for p in EXAMPLE_PORTS}
    for conf in ex.rglob("*.json"):
        conf.write_text(re.sub(r'("port":\s*)(\d+)',
                               lambda m: m.group(1) + str(ports.get(int(m.group(2)), m.group(2))),
                               conf.read_text()))
    probe = ex / "probe.json"
    probe.write_text("# a comment line\n{}\n")
    r = subprocess.run([str(prefix / "bin" / "valtorin"), "--showcfg", "--mono", "--config",
                        str(probe)], capture_output=True, timeout=20)
    if r.returncode != 0:
        pytest.skip("the relaxed configuration syntax is not in this build")
    return ex, ports, prefix / "bin" / "valtorin"


@pytest.fixture
def backend():
    """A small HTTP service on loopback that answers every GET with BODY."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY)

        def log_message(self, *args):
            pass

    def start(port):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)

    servers = []
    yield start
    for s in servers:
        s.shutdown()
        s.server_close()


@pytest.fixture
def serve():
    """Starts the installed program in the foreground on an example and waits
    for its listeners; every process is killed at the end."""
    procs = []

    def start(program, config, listen_ports):
        p = subprocess.Popen([str(program), "--foreground", "--mono", "--config", str(config)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
        procs.append(p)
        deadline = time.monotonic() + 10
        for port in listen_ports:
            while not wait_port(port, timeout=0.2):
                rc = p.poll()
                if rc is None and time.monotonic() < deadline:
                    continue
                if rc is None:
                    p.kill()
                _, err = p.communicate(timeout=10)
                # Only a program without tunnels ends by itself with 0.
                if rc == 0 and b"Start successfully." not in err:
                    pytest.skip("the tunnel engine is not in this build")
                pytest.fail(f"no listener on {port}: rc={p.returncode} {err.decode()}")
        return p

    yield start
    for p in procs:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
        p.communicate(timeout=10)


def curl(url, *args):
    return subprocess.run(["curl", "-sS", "--max-time", "10", *args, url],
                          capture_output=True, timeout=20)


def s_client(port, certs, *args):
    """One HTTP request through openssl s_client; returns its output."""
    r = subprocess.run(
        ["openssl", "s_client", "-quiet", "-connect", f"127.0.0.1:{port}",
         "-servername", "localhost", "-CAfile", str(certs / "ca.pem"), "-verify_return_error",
         *args],
        input=b"GET / HTTP/1.0\r\n\r\n", capture_output=True, timeout=20)
    return r.stdout


def test_termination_and_origination_relay_http(examples, backend, serve):
    ex, ports, program = examples
    backend(ports[8000])
    serve(program, ex / "termination.json", [ports[8443]])
    r = curl(f"https://localhost:{ports[8443]}/", "--cacert", str(ex / "certs" / "ca.pem"),
             "--resolve", f"localhost:{ports[8443]}:127.0.0.1")
    assert r.stdout == BODY, r.stderr.decode()
    # Plain in, verified TLS out to the termination listener, plain to the backend.
    serve(program, ex / "origination.json", [ports[8090]])
    r = curl(f"http://127.0.0.1:{ports[8090]}/")
    assert r.stdout == BODY, r.stderr.decode()


def test_mutual_tls_by_client_ca_and_by_pin(examples, backend, serve, tmp_path):
    ex, ports, program = examples
    certs = ex / "certs"
    backend(ports[8000])
    serve(program, ex / "mutual-tls.json", [ports[9443], ports[9446]])
    pinned = ["-cert", str(certs / "client.pem"), "-key", str(certs / "client.key")]
    # Issued by the same CA, valid for clientAuth, but not the pinned one.
    key, csr, pem, ext = (tmp_path / n for n in ("o.key", "o.csr", "o.pem", "o.ext"))
    ext.write_text("extendedKeyUsage=clientAuth\n")
    for cmd in (["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-out", key],
                ["req", "-new", "-key", key, "-subj", "/CN=other client", "-out", csr],
                ["x509", "-req", "-in", csr, "-CA", certs / "ca.pem", "-CAkey", certs / "ca.key",
                 "-CAcreateserial", "-CAserial", tmp_path / "ca.srl", "-days", "1",
                 "-extfile", ext, "-out", pem]):
        subprocess.run(["openssl", *map(str, cmd)], check=True, capture_output=True, timeout=30)
    other = ["-cert", str(pem), "-key", str(key)]
    # The CA-verified port admits both clients of the CA, nobody without one.
    assert BODY in s_client(ports[9443], certs, *pinned)
    assert BODY in s_client(ports[9443], certs, *other)
    assert BODY not in s_client(ports[9443], certs)
    # The pinned port admits only the pinned client, even when the other one
    # appends the pinned (public) certificate to its chain.
    assert BODY in s_client(ports[9446], certs, *pinned)
    assert BODY not in s_client(ports[9446], certs)
    assert BODY not in s_client(ports[9446], certs, *other)
    assert BODY not in s_client(ports[9446], certs, *other, "-cert_chain", str(certs / "client.pem"))


def test_split_configuration_with_includes_and_continued_settings(examples, backend, serve):
    ex, ports, program = examples
    certs = ex / "certs"
    backend(ports[8000])
    # The web tunnel's key is encrypted; its pass phrase is in the file, so
    # no prompt may be needed (standard input is closed).
    serve(program, ex / "split" / "valtorin.json", [ports[9444], ports[9445]])
    # The continued "custom" string allows three ECDSA GCM/ChaCha suites for
    # TLS 1.2: one of them is accepted, a CBC suite is not.
    allowed = s_client(ports[9444], certs, "-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256")
    assert BODY in allowed
    refused = s_client(ports[9444], certs, "-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA")
    assert BODY not in refused
    admin = s_client(ports[9445], certs, "-cert", str(certs / "client.pem"),
                     "-key", str(certs / "client.key"))
    assert BODY in admin
