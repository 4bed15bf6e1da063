"""Normal mode: the launcher hands the configuration to a daemon copy."""
import ctypes
import json
import os
import signal
import socket
import subprocess
import time

import pytest

from conftest import BIN, echo_backend, free_port, run, wait_port

PR_SET_CHILD_SUBREAPER = 36


@pytest.fixture(scope="module", autouse=True)
def subreaper():
    # The daemon outlives the launcher; as subreaper this test process
    # inherits it and can read its exit status.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    yield




def wait_exit(pid, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    raise AssertionError("daemon did not end")


def test_launcher_hands_off_and_daemon_serves(tmp_path):
    backend = echo_backend()
    port = free_port()
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    cfg = tmp_path / "c.json"
    cfg.write_text(json.dumps({"tunnels": [{
        "listen": {"address": "127.0.0.1", "port": port},
        "connect": {"address": "127.0.0.1", "port": backend.getsockname()[1]}}]}))
    out, err = tmp_path / "out", tmp_path / "err"
    with open(out, "wb") as o, open(err, "wb") as e:
        r = subprocess.run([BIN, "--mono", "--show-pid", "--config", str(cfg)], stdout=o, stderr=e,
                           env={**os.environ, "TMPDIR": str(tmp)}, timeout=20)
    assert r.returncode == 0
    assert wait_port(port)
    text = out.read_text()
    assert text.startswith("\nValtorin (version 1.1, build 6137)\n\n\n")
    pid = int(text.split("Valtorin PID: ")[1].split("\n")[0])
    assert pid != r.returncode and os.getpgid(pid) == pid  # a process group of its own
    assert list(tmp.iterdir()) == []  # the hand-off file is gone
    with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
        c.sendall(b"ping")
        assert c.recv(4) == b"ping"
    os.kill(pid, signal.SIGTERM)
    assert wait_exit(pid) == 0
    assert "SUCCESS: Start successfully.\n" in err.read_text()
    assert out.read_text().endswith("\n")
    backend.close()


def test_daemon_by_hand_keeps_outside_file_and_removes_broken_inside(tmp_path):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = {**os.environ, "TMPDIR": str(tmp)}
    outside = tmp_path / "outside.json"
    outside.write_text("{ broken")
    r = run(["--daemon", "--mono", "--config", str(outside)], env=env)
    assert r.returncode == 3
    assert outside.exists()

    inside = tmp / "valtorin-123"
    inside.write_text('{"user": "x", "tunnels": [ broken')
    r = run(["--daemon", "--mono", "--config", str(inside)], env=env)
    assert r.returncode == 3
    assert r.stderr.startswith(b"ABORTED: Failed to read configuration file: ")
    assert not inside.exists()  # secrets are not left behind


def test_temp_file_failure_is_reported(tmp_path):
    cfg = tmp_path / "c.json"
    cfg.write_text(json.dumps({"tunnels": []}))
    r = run(["--mono", "--config", str(cfg)],
            env={**os.environ, "TMPDIR": str(tmp_path / "missing")})
    assert r.returncode == 4
    assert r.stderr.startswith(b"ABORTED: Failed to create temporary file.\n         Error: ")


def test_unknown_user_is_reported(tmp_path):
    cfg = tmp_path / "c.json"
    cfg.write_text(json.dumps({"user": "no-such-user-xyz", "tunnels": []}))
    r = run(["--foreground", "--mono", "--config", str(cfg)])
    assert r.returncode == 4
    assert r.stderr.startswith(b"ABORTED: Failed to get user no-such-user-xyz information.\n")


def low_free_port():
    for port in range(700, 1000):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    pytest.skip("no free port below 1024")


def ids_of(pid):
    fields = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        fields[key] = value.split()
    return int(fields["Uid"][0]), int(fields["Gid"][0]), fields["Groups"]


@pytest.mark.skipif(os.geteuid() != 0, reason="privilege drop needs root")
def test_daemon_started_as_root_serves_as_configured_account(tmp_path):
    import grp
    import pwd
    nobody = pwd.getpwnam("nobody")
    nogroup = grp.getgrnam("nogroup")
    backend = echo_backend()
    port = low_free_port()
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    cfg = tmp_path / "c.json"
    cfg.write_text(json.dumps({"user": "nobody", "group": "nogroup", "tunnels": [{
        "listen": {"address": "127.0.0.1", "port": port},
        "connect": {"address": "127.0.0.1", "port": backend.getsockname()[1]}}]}))
    out = tmp_path / "out"
    with open(out, "wb") as o:
        r = subprocess.run([BIN, "--mono", "--show-pid", "--config", str(cfg)], stdout=o,
                           stderr=subprocess.DEVNULL, env={**os.environ, "TMPDIR": str(tmp)},
                           timeout=20)
    assert r.returncode == 0
    assert wait_port(port)
    pid = int(out.read_text().split("Valtorin PID: ")[1].split("\n")[0])
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
            c.sendall(b"low port")
            assert c.recv(8) == b"low port"
        uid, gid, groups = ids_of(pid)
        assert (uid, gid) == (nobody.pw_uid, nogroup.gr_gid)
        assert groups == []  # supplementary groups cleared
    finally:
        os.kill(pid, signal.SIGTERM)
        assert wait_exit(pid) == 0
    backend.close()
