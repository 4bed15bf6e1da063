"""Quick fault checks of a serving tunnel: descriptor exhaustion neither
spins nor sticks, a stalled backend does not slow other connections, and a
client that never finishes its handshake does not block others. The same
checks run at scale in scripts/soak.sh."""
import os
import sys

import pytest

from conftest import BIN

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "soak"))
import harness  # noqa: E402


@pytest.fixture
def served(tmp_path):
    cert = harness.make_cert(tmp_path)
    echo, stall = harness.Backend("echo"), harness.Backend("stall")
    ports = {"plain": harness.free_port(), "tls": harness.free_port(), "stall": harness.free_port()}
    tunnels = [
        {"listen": {"address": "127.0.0.1", "port": ports["plain"]},
         "connect": {"address": "127.0.0.1", "port": echo.port}},
        {"listen": {"address": "127.0.0.1", "port": ports["tls"], "certs": [cert]},
         "connect": {"address": "127.0.0.1", "port": echo.port}},
        {"listen": {"address": "127.0.0.1", "port": ports["stall"]},
         "connect": {"address": "127.0.0.1", "port": stall.port}},
    ]
    v = harness.Valtorin(BIN, tmp_path, tunnels)
    try:
        assert all(harness.wait_port(p) for p in ports.values()), v.err_path.read_text()
        yield v, ports
    finally:
        v.stop()
        echo.close()
        stall.close()


def test_descriptor_exhaustion_backs_off_and_recovers(served):
    v, ports = served
    r = harness.check_fd_exhaustion(v, ports["plain"])
    assert r["alive"] and r["recovered"], r
    # A loop that retried failing accepts at once would burn the whole hold.
    assert r["cpu_while_exhausted"] < 0.25 * r["held"], r


def test_stalled_backend_does_not_slow_others(served):
    _, ports = served
    assert harness.check_stalled_backend(ports["stall"], ports["plain"]) < 1.0


def test_silent_handshakes_do_not_block_others(served):
    _, ports = served
    assert harness.check_silent_handshake(ports["tls"]) < 1.0
