"""Shared helpers for the end-to-end tests: the built program, free loopback
ports, and processes that are always cleaned up."""
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

BIN = os.environ.get("VALTORIN_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "valtorin")


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_port(port, host="127.0.0.1", timeout=5.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def loopback_server(handle, backlog=8):
    """A loopback server on a free port that hands each accepted connection
    to `handle` in a thread; close() it at the end."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(backlog)

    def serve():
        while True:
            try:
                c, _ = srv.accept()
            except OSError:
                return
            handle(c)
    threading.Thread(target=serve, daemon=True).start()
    return srv


def _echo(conn):
    with conn:
        while data := conn.recv(65536):
            conn.sendall(data)


def echo_backend():
    """A loopback echo server (one client at a time)."""
    return loopback_server(_echo)


def run(args, timeout=20, **kw):
    """Runs the program to its end; returns the CompletedProcess (bytes)."""
    return subprocess.run([BIN] + list(args), capture_output=True, timeout=timeout, **kw)


class Daemon:
    """A serving valtorin process, killed at the end of the test."""

    def __init__(self, args, **kw):
        self.proc = subprocess.Popen([BIN] + list(args), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True, **kw)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            out, err = self.proc.communicate()
        return self.proc.returncode, out, err


@pytest.fixture
def daemons():
    started = []

    def start(args, **kw):
        d = Daemon(args, **kw)
        started.append(d)
        return d

    yield start
    for d in started:
        if d.proc.poll() is None:
            try:
                os.killpg(d.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            d.proc.wait()
