"""Encrypted keys: the pass-phrase prompt from a pipe and at a terminal, and
a TLS tunnel served with a key whose pass phrase was typed at the launcher."""
import ctypes
import json
import os
import pty
import select
import signal
import socket
import ssl
import subprocess
import time

import pytest

from conftest import BIN, echo_backend, free_port, wait_port
from pki import encrypt_key, make_pki

PASS = "s3cret-phrase"


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    d = make_pki(tmp_path_factory.mktemp("pki"))
    encrypt_key(d, "server.key", "server.enc.key", PASS, wrong=["wrong1", "wrong2", ""])
    return d


def config(path, certs, port, backend_port=1):
    path.write_text(json.dumps({"tunnels": [{
        "listen": {"address": "127.0.0.1", "port": port,
                   "certs": [{"cert": str(certs / "server.pem"), "key": "keys/../server.enc.key"}]},
        "connect": {"address": "127.0.0.1", "port": backend_port}}]}))
    os.makedirs(path.parent / "keys", exist_ok=True)
    (path.parent / "server.enc.key").write_bytes((certs / "server.enc.key").read_bytes())
    return path


PROMPT = b"Enter keys/../server.enc.key pass phrase: "


def test_wrong_answers_from_a_pipe_stop_after_two_prompts(tmp_path, certs):
    cfg = config(tmp_path / "c.json", certs, free_port())
    r = subprocess.run([BIN, "--foreground", "--mono", "--config", str(cfg)],
                       input=b"wrong1\n", capture_output=True, timeout=20)
    assert r.returncode == 2
    # The first answer is wrong; the pipe then ends, which is no answer at all.
    assert r.stderr.count(PROMPT) == 2
    assert r.stderr.endswith(
        b"WARNING: Failed to load server certificate: " + str(certs / "server.pem").encode() +
        b".\n         Error: x509: decryption password incorrect.\n"
        b"ABORTED: Failed read certiticate or private key files.\n")
    assert b"wrong1" not in r.stderr + r.stdout




def tls_echo(port, certs, payload=b"hello through tls"):
    ctx = ssl.create_default_context(cafile=str(certs / "ca.pem"))
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with ctx.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(payload)
            got = b""
            while len(got) < len(payload):
                got += s.recv(65536)
            return got


def test_normal_mode_daemon_serves_with_pass_phrase_from_prompt(tmp_path, certs):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1, 0, 0, 0)  # subreaper: the daemon becomes our child
    backend = echo_backend()
    port = free_port()
    cfg = config(tmp_path / "c.json", certs, port, backend.getsockname()[1])
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    out, err = tmp_path / "out", tmp_path / "err"
    with open(out, "wb") as o, open(err, "wb") as e:
        r = subprocess.run([BIN, "--mono", "--show-pid", "--config", str(cfg)], input=PASS.encode() + b"\n",
                           stdout=o, stderr=e, env={**os.environ, "TMPDIR": str(tmp)}, timeout=20)
    assert r.returncode == 0
    assert wait_port(port)
    pid = int(out.read_text().split("Valtorin PID: ")[1].split("\n")[0])
    try:
        assert err.read_bytes().startswith(PROMPT + b"\n")
        assert tls_echo(port, certs) == b"hello through tls"
        assert list(tmp.iterdir()) == []
    finally:
        os.kill(pid, signal.SIGTERM)
        _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert PASS.encode() not in out.read_bytes() + err.read_bytes()
    backend.close()


def test_terminal_prompt_does_not_echo(tmp_path, certs):
    cfg = config(tmp_path / "c.json", certs, free_port())
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(BIN, [BIN, "--foreground", "--mono", "--config", str(cfg)])
    seen = b""
    deadline = time.time() + 15

    def read_until(marker):
        nonlocal seen
        while marker not in seen and time.time() < deadline:
            if select.select([fd], [], [], 0.2)[0]:
                try:
                    seen += os.read(fd, 4096)
                except OSError:
                    break
    try:
        read_until(PROMPT)
        assert PROMPT in seen
        os.write(fd, PASS.encode() + b"\n")
        read_until(b"Start successfully.")
        assert b"Start successfully." in seen
        assert PASS.encode() not in seen  # typed, but never shown
        assert PROMPT + b"\r\n" in seen   # exactly the one line feed after the answer
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(fd)
