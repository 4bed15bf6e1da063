"""Secrets stay secret: pass phrases and key bodies never reach the console,
whatever the mode, and the hand-off file that carries them is owner-only.

Every run's standard output and standard error are searched, byte for byte,
for each pass phrase used and for every base64 line of every key used (the
encrypted key as stored and the key in the clear)."""
import json
import os
import signal
import socket
import ssl
import subprocess
import time

import pytest

from conftest import BIN, echo_backend, free_port, run, wait_port
from pki import encrypt_key, make_pki, openssl

RIGHT = "Kx7-right-Passphrase-q2"
WRONG = "Zt4-wrong-Passphrase-m9"
SHOWN = "Pv8-config-Passphrase-w1"  # stored in the file, for the display


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    d = make_pki(tmp_path_factory.mktemp("pki"))
    encrypt_key(d, "server.key", "server.enc.key", RIGHT, wrong=[WRONG, SHOWN, ""])
    # A key whose encryption header names a cipher nobody knows.
    enc = (d / "server.enc.key").read_text()
    (d / "bad-cipher.key").write_text(enc.replace("AES-256-CBC", "ROT-13-CBC"))
    # A key that belongs to no certificate used here.
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "other.key", cwd=d)
    return d


def secrets(pki):
    found = [RIGHT.encode(), WRONG.encode(), SHOWN.encode()]
    for name in ("server.key", "server.enc.key", "other.key", "client.key"):
        for line in (pki / name).read_bytes().splitlines():
            if line and not line.startswith(b"-----") and b":" not in line:
                found.append(line)
    return found


def assert_no_secret(pki, *outputs):
    for out in outputs:
        for s in secrets(pki):
            assert s not in out, "secret %r leaked into %r" % (s[:16], out[:200])


def tunnel(pki, port, backend_port, key="server.enc.key", passphrase=RIGHT):
    return {"listen": {"address": "127.0.0.1", "port": port,
                       "certs": [{"cert": str(pki / "server.pem"), "key": str(pki / key),
                                  "passphrase": passphrase}]},
            "connect": {"address": "127.0.0.1", "port": backend_port}}


def write_config(path, tunnels):
    path.write_text(json.dumps({"user": "", "tunnels": tunnels}))
    return path




def tls_round_trip(port):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with ctx.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(b"hello")
            assert s.recv(5) == b"hello"


class Serving:
    """A serving process with its output in files, so that a daemon that
    inherits them does not hold a pipe open."""

    def __init__(self, tmp_path, args, stdin=b"", argv0=None, env=None):
        self.out, self.err = tmp_path / "out", tmp_path / "err"
        with open(self.out, "wb") as o, open(self.err, "wb") as e:
            self.proc = subprocess.Popen([argv0 or BIN] + args, executable=BIN, stdin=subprocess.PIPE,
                                         stdout=o, stderr=e, start_new_session=True, env=env)
        self.proc.stdin.write(stdin)
        self.proc.stdin.close()

    def wait_started(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if b"Start successfully." in self.err.read_bytes():
                return True
            if self.proc.poll() is not None and self.proc.returncode != 0:
                return False
            time.sleep(0.05)
        return False

    def stop(self, pid=None):
        try:
            os.kill(pid or self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        return self.out.read_bytes(), self.err.read_bytes()


def stop_daemon(pid):
    os.kill(pid, signal.SIGTERM)
    for _ in range(200):
        try:
            os.waitpid(pid, os.WNOHANG)  # reaps it when this process is its subreaper
        except ChildProcessError:
            pass
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)


def test_foreground_with_encrypted_key_shows_no_secret(tmp_path, pki):
    backend = echo_backend()
    port = free_port()
    cfg = write_config(tmp_path / "c.json", [tunnel(pki, port, backend.getsockname()[1])])
    d = Serving(tmp_path, ["--foreground", "--config", str(cfg)])
    try:
        assert d.wait_started(), d.err.read_bytes()
        assert wait_port(port)
        tls_round_trip(port)
    finally:
        out, err = d.stop()
        backend.close()
    assert_no_secret(pki, out, err)


def test_prompted_pass_phrase_is_not_echoed(tmp_path, pki):
    backend = echo_backend()
    port = free_port()
    cfg = write_config(tmp_path / "c.json",
                       [tunnel(pki, port, backend.getsockname()[1], passphrase=WRONG)])
    d = Serving(tmp_path, ["--foreground", "--mono", "--config", str(cfg)],
                stdin=(RIGHT + "\n").encode())
    try:
        assert d.wait_started(), d.err.read_bytes()
    finally:
        out, err = d.stop()
        backend.close()
    assert b"pass phrase: " in err  # it did prompt
    assert_no_secret(pki, out, err)


@pytest.mark.parametrize("mono", [["--mono"], []])
def test_display_masks_pass_phrases(tmp_path, pki, mono):
    cfg = write_config(tmp_path / "c.json", [tunnel(pki, 1, 2, passphrase=SHOWN)])
    r = run(["--showcfg", "--config", str(cfg)] + mono)
    assert r.returncode == 0, r.stderr
    assert b"passphrase" in r.stdout
    assert_no_secret(pki, r.stdout, r.stderr)


@pytest.mark.parametrize("key,passphrase", [
    ("server.enc.key", WRONG),   # wrong pass phrase, the prompt gets end of input
    ("bad-cipher.key", RIGHT),   # decryption fails before any pass phrase is tried
    ("other.key", ""),           # the key does not match the certificate
    ("server.pem", ""),          # a certificate where the key should be
])
def test_loader_warnings_show_no_secret(tmp_path, pki, key, passphrase):
    cfg = write_config(tmp_path / "c.json", [tunnel(pki, 1, 2, key=key, passphrase=passphrase)])
    r = run(["--foreground", "--mono", "--config", str(cfg)], input=b"")
    assert r.returncode == 2, r.stderr
    assert b"WARNING: " in r.stderr
    assert_no_secret(pki, r.stdout, r.stderr)


def test_hand_off_file_is_owner_only_and_daemon_shows_no_secret(tmp_path, pki):
    """The launcher finds its daemon program by the name it was called with;
    a wrapper by that name records the hand-off file's mode before handing
    over to the real program, which then serves as the daemon."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    record = tmp_path / "record"
    wrapper = tmp_path / "valtorin"
    wrapper.write_text('#!/bin/sh\n'
                       'stat -c "%%a %%s" "$3" > "%s"; echo $$ >> "%s"\n'
                       'exec "%s" "$@"\n' % (record, record, BIN))
    wrapper.chmod(0o700)
    backend = echo_backend()
    port = free_port()
    cfg = write_config(tmp_path / "c.json", [tunnel(pki, port, backend.getsockname()[1])])
    env = {**os.environ, "TMPDIR": str(tmp)}
    launch = Serving(tmp_path, ["--config", str(cfg)], argv0=str(wrapper), env=env)
    assert launch.proc.wait(timeout=20) == 0
    for _ in range(200):  # the wrapper may still be starting
        if record.exists() and record.read_text().count("\n") == 2:
            break
        time.sleep(0.05)
    mode_size, pid = record.read_text().split("\n")[:2]
    try:
        assert launch.wait_started(), launch.err.read_bytes()
        assert wait_port(port)
        tls_round_trip(port)
        mode, size = mode_size.split()
        assert mode == "600" and int(size) > 0
        assert list(tmp.iterdir()) == []  # read and removed by the daemon
    finally:
        stop_daemon(int(pid))
        backend.close()
    assert_no_secret(pki, launch.out.read_bytes(), launch.err.read_bytes())
